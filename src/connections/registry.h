#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "websocket/connection.h"

// The record of one registered connection.
struct Client {
  std::string ID;       // the connection's client ID; never changes
  bool Joined = false;  // this connection's join request took a chunk that still runs
};

// The open WebSocket connections that take part in the game. clientsMu guards the table
// and every Joined flag; it is taken after the state lock, never before it.
class Registry {
 public:
  std::mutex clientsMu;
  // Keyed by connection identity. The handler keeps its connection alive while it is
  // registered and unregisters it before letting go.
  std::unordered_map<Connection*, Client> entries;

  void registerClient(Connection& conn, std::string id);
  void unregisterClient(Connection& conn);
  // Sets Joined on this connection if it is still registered.
  void markJoined(Connection& conn);

  // Sends one message, already framed, to every registered connection. A connection
  // that cannot take it is logged, cut off and unregistered; the others still get it.
  // The caller holds neither clientsMu nor any send guard (it may hold the state lock).
  void broadcast(const SharedFrames& frames);
  // Frames `json` as one text message once, then broadcasts it.
  void broadcastJson(std::string_view json);
};
