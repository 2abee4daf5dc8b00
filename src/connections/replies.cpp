#include "connections/replies.h"

#include "connections/messages.h"
#include "websocket/frame.h"

const SharedFrames& joinAckFrames() {
  static const SharedFrames f = makeSharedFrames(lineMessageFrames(JOIN_ACK_JSON));
  return f;
}
const SharedFrames& alreadyJoinedFrames() {
  static const SharedFrames f = makeSharedFrames(lineMessageFrames(ALREADY_JOINED_JSON));
  return f;
}
const SharedFrames& fullFrames() {
  static const SharedFrames f = makeSharedFrames(lineMessageFrames(FULL_JSON));
  return f;
}
const SharedFrames& rejoinFrames() {
  static const SharedFrames f = makeSharedFrames(lineMessageFrames(CAN_REJOIN_JSON));
  return f;
}
const SharedFrames& unlockFrames() {
  static const SharedFrames f = makeSharedFrames(plainMessageFrames(UNLOCKED_JSON));
  return f;
}
