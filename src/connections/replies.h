#pragma once
#include "websocket/shared_frames.h"

// The fixed line-form replies, framed once for the life of the process.
const SharedFrames& joinAckFrames();
const SharedFrames& alreadyJoinedFrames();
const SharedFrames& fullFrames();
const SharedFrames& rejoinFrames();
const SharedFrames& unlockFrames();  // plain form: broadcast
