#pragma once
#include "game/state.h"
#include "server/config.h"

// Everything the server shares between connections: made once by main (and by each
// in-process test), reached by handlers through a reference, never through globals.
struct App {
  explicit App(Config cfg) : config(std::move(cfg)), state(config.minClients) {}

  const Config config;
  ServerState state;
};
