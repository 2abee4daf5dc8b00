#pragma once
#include <string>

#include "connections/registry.h"
#include "game/state.h"
#include "server/config.h"
#include "websocket/connection.h"

// Everything the server shares between connections: made once by main (and by each
// in-process test), reached by handlers through a reference, never through globals.
struct App {
  explicit App(Config cfg);

  const Config config;
  ServerState state;
  Registry clients;
  StallSweep sweep;
  // The plain text enciphered with the key; both are fixed for the life of the process.
  const std::string encryptedText;

  // Broadcasts the chunk list. The caller holds the state lock: the board leaves in the
  // order of the changes.
  void broadcastBoard();
};
