#pragma once
#include <string>

#include "connections/registry.h"
#include "game/state.h"
#include "server/config.h"

// Everything the server shares between connections: made once by main (and by each
// in-process test), reached by handlers through a reference, never through globals.
struct App {
  explicit App(Config cfg);

  const Config config;
  ServerState state;
  Registry clients;
  // The plain text enciphered with the key; both are fixed for the life of the process.
  const std::string encryptedText;

  // Broadcasts a copy of the chunk list taken under the state lock; the caller holds
  // neither the state lock nor the registry lock.
  void broadcastBoard();
};
