/*
 * Takes a connection from arrival through its messages to its end. Arrival and end each change the
 * game state, the registry and the board in one hold of the state lock, so other holders of that
 * lock see either all of the change or none.
 */
#include "connections/game_connection.h"

#include "app/app.h"
#include "connections/broadcast.h"
#include "connections/incoming.h"
#include "connections/join.h"
#include "connections/messages.h"
#include "server/log.h"

GameConnection::GameConnection(App& app, Socket socket, std::string clientID, bool compression)
    : Connection(std::move(socket), app.stalls, app.sends, compression), app_(app), clientID_(std::move(clientID)) {}

void GameConnection::arrive() {
  app_.withState(
      [&](ServerState& state) {
        const std::int64_t totalConnected = state.addConnection(clientID_);
        log("client connected: " + clientID_ + " (total connected: " + std::to_string(totalConnected) + ")");
        state.updateStatuses();
        app_.clients.registerClient(*this, clientID_);
        // Carries the current board itself, so a newcomer has one even when the pacer holds back
        // the broadcast below.
        sendText(initialStateJson(state.isJoined(clientID_), state.chunks()));
        broadcastBoard(app_, state);
      },
      this);
  // Reading starts after the arrival is complete, so a join request cannot be handled before this
  // connection is registered.
  startReading();
}

bool GameConnection::onMessage(std::string_view message) {
  switch (classifyMessage(message)) {
    case Incoming::JoinRequest:
      handleJoin(app_, *this, clientID_);
      return true;
    case Incoming::Ignored:
      return true;
    case Incoming::EndConnection:
      break;
  }
  return false;
}

void GameConnection::onEnd() {
  const std::int64_t totalRemaining = app_.withState([&](ServerState& state) {
    const std::int64_t remaining = state.removeConnection(clientID_);
    state.updateStatuses();
    broadcastBoard(app_, state);
    // Done inside the state lock because pointers from joinedConnections must stay good for
    // whoever holds it.
    app_.clients.unregisterClient(*this);
    return remaining;
  });
  log("client disconnected: " + clientID_ + " (total connected: " + std::to_string(totalRemaining) + ")");
  // Comes after unregistering, so the registry no longer points to this connection when it closes.
  closeWhenFlushed();
}
