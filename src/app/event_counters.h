#pragma once
#include <array>
#include <cstddef>

#include "game/state.h"
#include "stats/tally.h"
#include "websocket/handshake.h"

// What has happened in the game since start, for the metrics.
struct EventCounters {
  static constexpr std::size_t JOIN_OUTCOMES = 4;

  // Join requests by ServerState::JoinOutcome::Kind.
  std::array<Tally, JOIN_OUTCOMES> joins;
  // Times enough chunks were held at once for the cipher to be handed out.
  Tally unlocks;
  // Connections told that their hold ran out and they may join again.
  Tally rejoinNotices;
  // Board changes that did not get a broadcast of their own: the board pacer held them
  // back, and a later broadcast carried them.
  Tally boardsHeldBack;
  // Upgrade requests refused, by HandshakeRefusal.
  std::array<Tally, HANDSHAKE_REFUSALS> handshakeRefusals;

  void countJoin(ServerState::JoinOutcome::Kind kind) { joins[static_cast<std::size_t>(kind)].add(); }
  void countRefusal(HandshakeRefusal reason) { handshakeRefusals[static_cast<std::size_t>(reason)].add(); }
};
