/*
 * Each reply is framed on its first call and kept in a function-local static, whose initialisation
 * the language makes thread-safe. Later calls return a reference to the same frames, so sending a
 * reply costs no new framing.
 */
#include "connections/replies.h"

#include "connections/messages.h"
#include "websocket/frame.h"

namespace {

SharedFrames lineForm(std::string_view json) { return makeSharedFrames(lineMessageFrames(json)); }

}  // namespace

const SharedFrames& joinAckFrames() {
  static const SharedFrames f = lineForm(JOIN_ACK_JSON);
  return f;
}
const SharedFrames& alreadyJoinedFrames() {
  static const SharedFrames f = lineForm(ALREADY_JOINED_JSON);
  return f;
}
const SharedFrames& fullFrames() {
  static const SharedFrames f = lineForm(FULL_JSON);
  return f;
}
const SharedFrames& rejoinFrames() {
  static const SharedFrames f = lineForm(CAN_REJOIN_JSON);
  return f;
}
const SharedFrames& unlockFrames() {
  static const SharedFrames f = makeSharedFrames(plainMessageFrames(UNLOCKED_JSON));
  return f;
}
