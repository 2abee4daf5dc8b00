/*
 * Carries a join request from decision to delivery inside one withState call. ServerState::join
 * picks the outcome, and only Joined goes on to the mark, the board and a possible unlock.
 */
#include "connections/join.h"

#include "app/app.h"
#include "connections/broadcast.h"
#include "connections/distribute_cipher.h"
#include "connections/replies.h"
#include "server/log.h"

void handleJoin(App& app, Connection& conn, const std::string& clientID) {
  app.withState(
      [&](ServerState& state) {
        const auto outcome = state.join(clientID);
        app.events.countJoin(outcome.kind);
        switch (outcome.kind) {
          case ServerState::JoinOutcome::AlreadyJoined:
            conn.send(alreadyJoinedFrames());
            return;
          case ServerState::JoinOutcome::Full:
            conn.send(fullFrames());
            return;
          // This outcome is counted, but the client gets no reply.
          case ServerState::JoinOutcome::NoOrange:
            return;
          case ServerState::JoinOutcome::Joined:
            break;
        }
        // Must come before distributeCipher, which reaches only connections marked as joined.
        app.clients.markJoined(conn);
        log("client joined: " + clientID + " (chunk: " + std::to_string(outcome.chunkID) +
            ", total joined: " + std::to_string(outcome.joinedCount) + "/" +
            std::to_string(state.chunks().size()) + ")");
        broadcastBoard(app, state);
        conn.send(joinAckFrames());
        // The chunk just taken is included. With minClients 3 the third green chunk unlocks, and a
        // fourth join unlocks and deals the pieces again.
        if (state.greenCount() >= app.config.minClients) {
          app.events.unlocks.add();
          app.clients.broadcast(unlockFrames());
          distributeCipher(app, state);
        }
      },
      &conn);
}
