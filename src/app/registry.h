#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "websocket/connection.h"

class ServerState;

// The open WebSocket connections that take part in the game, each with its client ID and
// whether its join request took a chunk that still runs. Its lock is taken after the
// state lock, never before it, and before any connection's send guard.
class Registry {
 public:
  // Every message broadcast is counted in `counters`, once per broadcast.
  explicit Registry(SendCounters& counters) : counters_(counters) {}

  void registerClient(Connection& conn, std::string id);
  void unregisterClient(Connection& conn);
  // Sets Joined on this connection if it is still registered.
  void markJoined(Connection& conn);
  std::size_t size();

  // Sends one message, already framed, to every registered connection. A connection
  // that cannot take it is logged, shut and unregistered; the others still get it.
  void broadcast(const SharedFrames& frames, SendKind kind = SendKind::Message);
  // Frames `json` as one text message once, then broadcasts it. When a registered
  // connection agreed permessage-deflate and the message is long enough, it is also
  // compressed once, and every such connection gets those bytes. Returns how many
  // connections took it.
  std::size_t broadcastJson(std::string_view json, SendKind kind = SendKind::Message);

  // Every connection of these client IDs is no longer joined and is sent `notice`.
  // Returns how many connections took the notice.
  std::size_t endJoins(const std::unordered_set<std::string>& ids, const SharedFrames& notice);

  // For a server that stops: sends every registered connection `closing`, a close frame,
  // and forgets them all, so no more boards go out; a connection that registers later
  // gets the close frame at once instead.
  void closeAll(SharedFrames closing);

  // The connections whose join still runs, grouped by client ID. The pointers are good
  // while the state lock is held (the state is the proof): no connection leaves then.
  std::unordered_map<std::string, std::vector<Connection*>> joinedConnections(const ServerState&);

 private:
  struct Client {
    std::string ID;
    bool Joined = false;
  };

  // Sends every registered connection `plain`, or `compressed` where it is set and the
  // connection agreed compression; counts them all at once and returns that count.
  std::size_t sendToAll(const std::lock_guard<std::mutex>&, const SharedFrames& plain,
                        const SharedFrames& compressed, SendKind kind);
  void erase(const std::lock_guard<std::mutex>&, std::unordered_map<Connection*, Client>::iterator it);

  SendCounters& counters_;
  std::mutex clientsMu;
  // Keyed by connection identity. A connection stays alive while it is registered and
  // unregisters itself before it lets go.
  std::unordered_map<Connection*, Client> entries;
  // How many of them agreed compression: with none, a broadcast compresses nothing. Read
  // without the lock, so that a broadcast compresses before it takes the lock that
  // arrivals and departures wait for (one that agrees meanwhile gets that message plain).
  std::atomic<std::size_t> compressing = 0;
  SharedFrames closing;
};
