#pragma once
#include <mutex>
#include <string>

#include "app/board_pacer.h"
#include "app/event_counters.h"
#include "app/registry.h"
#include "game/state.h"
#include "server/config.h"
#include "websocket/send_batch.h"
#include "websocket/send_counters.h"
#include "websocket/stall_sweep.h"

// Everything the server shares between connections: made once by main (and by each
// in-process test), reached by handlers through a reference, never through globals.
//
// Locks are taken in one order: the state lock, then the registry's, then a connection's
// send guard. The game state is reached only through withState, which holds the state
// lock for the call and runs it inside a send batch, so sends made there write once the
// lock is free.
class App {
 public:
  explicit App(Config cfg);

  const Config config;
  SendCounters sends;
  EventCounters events;
  Registry clients{sends};
  StallSweep stalls;
  // Spaces the board's broadcasts once each costs more than the wire takes at once.
  BoardPacer boardPacer;
  // The plain text enciphered with the key; both are fixed for the life of the process.
  const std::string encryptedText;

  // Calls `use(ServerState&)` in one hold of the state lock. A change, its recomputation
  // and the broadcast of the board it makes happen in one call, so boards leave in the
  // order of the changes. `first`, if given, is written before the other connections.
  template <class Fn>
  decltype(auto) withState(Fn&& use, Connection* first = nullptr) {
    return SendBatch::run(first, [&]() -> decltype(auto) {
      std::lock_guard lock(stateMu_);
      return use(state_);
    });
  }

 private:
  std::mutex stateMu_;
  ServerState state_;
};
