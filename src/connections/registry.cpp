/*
 * Keeps the table of open connections and fans messages out to them, with every method that
 * touches the table holding clientsMu throughout.
 */
#include "connections/registry.h"

#include "server/log.h"
#include "websocket/frame.h"

// Registering the same connection again replaces its record and clears Joined.
void Registry::registerClient(Connection& conn, std::string id) {
  std::lock_guard lock(clientsMu);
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

// The mutex is not recursive and stays held during send and closeLink, so neither may call back
// into the registry on this thread.
void Registry::broadcast(const SharedFrames& frames) {
  std::lock_guard lock(clientsMu);
  for (auto it = entries.begin(); it != entries.end();) {
    if (std::error_code ec = it->first->send(frames)) {
      log("error broadcasting to client " + it->second.ID + ": " + ec.message());
      it->first->closeLink();
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

void Registry::broadcastJson(std::string_view json) {
  broadcast(makeSharedFrames(plainMessageFrames(json)));
}
