/*
 * Tracks the open connections and sends to them under one mutex, which arrivals and departures
 * take too. A JSON broadcast is framed, and compressed if needed, before the mutex is taken;
 * sendToAll then picks a form for each connection and drops those whose send fails. After closeAll
 * has stored a close frame, registerClient answers with that frame and adds nobody.
 */
#include "app/registry.h"

#include "server/log.h"
#include "websocket/deflate.h"
#include "websocket/frame.h"

void Registry::registerClient(Connection& conn, std::string id) {
  std::lock_guard lock(clientsMu);
  if (closing) {
    conn.sendClose(closing);
    return;
  }
  // The second member is true for a new key only, so registering a connection again replaces its
  // entry without counting it twice in compressing.
  if (entries.insert_or_assign(&conn, Client{std::move(id), false}).second && conn.compresses()) ++compressing;
}

void Registry::unregisterClient(Connection& conn) {
  std::lock_guard lock(clientsMu);
  // A connection that a failed broadcast or closeAll already removed is not found, so compressing
  // is not lowered twice.
  if (auto it = entries.find(&conn); it != entries.end()) erase(lock, it);
}

void Registry::erase(const std::lock_guard<std::mutex>&, std::unordered_map<Connection*, Client>::iterator it) {
  if (it->first->compresses()) --compressing;
  entries.erase(it);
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
  sendToAll(lock, frames, nullptr, kind);
}

std::size_t Registry::broadcastJson(std::string_view json, SendKind kind) {
  const SharedFrames plain = makeSharedFrames(plainMessageFrames(json));
  SharedFrames compressed;
  // A relaxed read is enough: the count only decides whether compressing is worthwhile, and
  // sendToAll checks each connection again under the lock.
  if (compressing.load(std::memory_order_relaxed) != 0 && json.size() >= COMPRESS_MIN_BYTES) {
    compressed = makeSharedFrames(compressedMessageFrames(deflateMessage(json)));
    counters_.messagesCompressed.add();
  }
  std::lock_guard lock(clientsMu);
  return sendToAll(lock, plain, compressed, kind);
}

std::size_t Registry::sendToAll(const std::lock_guard<std::mutex>& lock, const SharedFrames& plain,
                                const SharedFrames& compressed, SendKind kind) {
  std::uint64_t sent = 0;
  std::uint64_t bytes = 0;
  for (auto it = entries.begin(); it != entries.end();) {
    const SharedFrames& frames = compressed && it->first->compresses() ? compressed : plain;
    if (std::error_code ec = it->first->sendUncounted(frames, kind)) {
      log("error broadcasting to client " + it->second.ID + ": " + ec.message());
      it->first->closeNow();
      // Steps past the entry first, because erasing invalidates the iterator to it but leaves
      // those to other entries valid.
      auto gone = it++;
      erase(lock, gone);
    } else {
      ++sent;
      bytes += frames->size();
      ++it;
    }
  }
  // The sends above were uncounted, so this adds them in one call, with failed ones left out and
  // bytes taken from the form each connection got.
  counters_.countSent(kind, sent, bytes);
  return sent;
}

std::size_t Registry::endJoins(const std::unordered_set<std::string>& ids, const SharedFrames& notice) {
  std::lock_guard lock(clientsMu);
  std::size_t sent = 0;
  for (auto& [conn, client] : entries) {
    // Several connections can share a client ID and the map is keyed by connection, so every entry
    // is looked at.
    if (!ids.contains(client.ID)) continue;
    client.Joined = false;
    if (!conn->sendUncounted(notice, SendKind::Message)) ++sent;
  }
  counters_.countSent(SendKind::Message, sent, sent * notice->size());
  return sent;
}

void Registry::closeAll(SharedFrames frames) {
  std::lock_guard lock(clientsMu);
  // Stored under the lock registerClient takes, so a connection is either in the loop below or
  // finds the frame when it registers.
  closing = std::move(frames);
  for (auto& entry : entries) entry.first->sendClose(closing);
  entries.clear();
  // The entries were cleared without erase, so their count is reset here.
  compressing = 0;
}

std::unordered_map<std::string, std::vector<Connection*>> Registry::joinedConnections(const ServerState&) {
  std::lock_guard lock(clientsMu);
  std::unordered_map<std::string, std::vector<Connection*>> joined;
  for (auto& [conn, client] : entries)
    if (client.Joined) joined[client.ID].push_back(conn);
  return joined;
}
