#include "connections/join.h"

#include "app/app.h"
#include "connections/messages.h"
#include "connections/pieces.h"
#include "connections/replies.h"
#include "server/log.h"

void handleJoin(App& app, Connection& conn, const std::string& clientID) {
  // One hold of the state lock through every send: joins are handled one at a time and
  // everyone sees the board, the acknowledgement and the unlock in one order. The sends
  // only queue while the lock is held; the joiner's bytes leave first, once it is free.
  SendBatch batch(&conn);
  auto stateLock = app.state.lock();
  const auto outcome = app.state.joinLocked(clientID);
  switch (outcome.kind) {
    case ServerState::JoinOutcome::AlreadyJoined:
      conn.send(alreadyJoinedFrames());
      return;
    case ServerState::JoinOutcome::Full:
      conn.send(fullFrames());
      return;
    case ServerState::JoinOutcome::NoOrange:
      return;
    case ServerState::JoinOutcome::Joined:
      break;
  }
  app.clients.markJoined(conn);
  log("client joined: " + clientID + " (chunk: " + std::to_string(outcome.chunkID) +
      ", total joined: " + std::to_string(outcome.joinedCount) + "/" +
      std::to_string(app.state.chunks().size()) + ")");
  app.broadcastBoard();
  conn.send(joinAckFrames());
  if (app.state.greenCountLocked() >= app.config.minClients) {
    app.clients.broadcast(unlockFrames());
    distributeCipher(app);
  }
}
