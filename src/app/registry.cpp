#include "app/registry.h"

#include "server/log.h"
#include "websocket/frame.h"

void Registry::registerClient(Connection& conn, std::string id) {
  std::lock_guard lock(clientsMu);
  if (closing) {
    conn.sendClose(closing);
    return;
  }
  entries.insert_or_assign(&conn, Client{std::move(id), false});
}

void Registry::unregisterClient(Connection& conn) {
  std::lock_guard lock(clientsMu);
  entries.erase(&conn);
}

void Registry::markJoined(Connection& conn) {
  std::lock_guard lock(clientsMu);
  if (auto it = entries.find(&conn); it != entries.end()) it->second.Joined = true;
}

std::size_t Registry::size() {
  std::lock_guard lock(clientsMu);
  return entries.size();
}

void Registry::broadcast(const SharedFrames& frames, SendKind kind) {
  std::lock_guard lock(clientsMu);
  std::uint64_t sent = 0;
  for (auto it = entries.begin(); it != entries.end();) {
    if (std::error_code ec = it->first->sendUncounted(frames, kind)) {
      log("error broadcasting to client " + it->second.ID + ": " + ec.message());
      it->first->closeNow();
      it = entries.erase(it);
    } else {
      ++sent;
      ++it;
    }
  }
  counters_.countSent(kind, sent, sent * frames->size());
}

void Registry::broadcastJson(std::string_view json, SendKind kind) {
  broadcast(makeSharedFrames(plainMessageFrames(json)), kind);
}

std::size_t Registry::endJoins(const std::unordered_set<std::string>& ids, const SharedFrames& notice) {
  std::lock_guard lock(clientsMu);
  std::size_t sent = 0;
  for (auto& [conn, client] : entries) {
    if (!ids.contains(client.ID)) continue;
    client.Joined = false;
    if (!conn->sendUncounted(notice, SendKind::Message)) ++sent;
  }
  counters_.countSent(SendKind::Message, sent, sent * notice->size());
  return sent;
}

void Registry::closeAll(SharedFrames frames) {
  std::lock_guard lock(clientsMu);
  closing = std::move(frames);
  for (auto& entry : entries) entry.first->sendClose(closing);
  entries.clear();
}

std::unordered_map<std::string, std::vector<Connection*>> Registry::joinedConnections(const ServerState&) {
  std::lock_guard lock(clientsMu);
  std::unordered_map<std::string, std::vector<Connection*>> joined;
  for (auto& [conn, client] : entries)
    if (client.Joined) joined[client.ID].push_back(conn);
  return joined;
}
