#pragma once
#include <cstdint>

#include "stats/tally.h"
#include "websocket/send_queue.h"

// What the WebSocket connections were given to send, and what became of readers that fell
// behind. Shared by every connection of a server.
struct SendCounters {
  // Data messages handed to connections, and their bytes as framed. A board that a newer
  // one replaced before it left still counts here, and in boardsReplaced as well.
  Tally boardMessages;
  Tally boardBytes;
  Tally otherMessages;
  Tally otherBytes;
  Tally boardsReplaced;
  // Messages compressed for peers that agreed permessage-deflate: a broadcast counts once,
  // however many of its recipients take the compressed form.
  Tally messagesCompressed;
  // Connections cut: no write progress for the stall limit, or a queue over its bound.
  Tally cutStalled;
  Tally cutQueueBound;

  // `messages` messages of `bytes` bytes in all, of `kind` (Board or Message).
  void countSent(SendKind kind, std::uint64_t messages, std::uint64_t bytes) {
    if (kind == SendKind::Board) {
      boardMessages.add(messages);
      boardBytes.add(bytes);
    } else {
      otherMessages.add(messages);
      otherBytes.add(bytes);
    }
  }
};
