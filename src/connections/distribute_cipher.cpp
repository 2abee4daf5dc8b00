/*
 * Assigns a piece to each joined ID and sends it to that ID's joined connections, looked up in one
 * snapshot of the registry.
 */
#include "connections/distribute_cipher.h"

#include "app/app.h"
#include "cipher/assign_pieces.h"
#include "connections/messages.h"
#include "server/log.h"
#include "websocket/frame.h"

void distributeCipher(App& app, const ServerState& state) {
  std::vector<std::string> joinedIDs;
  joinedIDs.reserve(state.joinedIDs().size());
  for (const auto& entry : state.joinedIDs()) joinedIDs.push_back(entry.first);
  if (joinedIDs.empty()) return;

  // The registry's lock is free again once this returns; the pointers stay good through the sends
  // because the caller holds the state lock.
  const auto recipients = app.clients.joinedConnections(state);
  for (const Piece& piece : assignPieces(std::move(joinedIDs), app.encryptedText, app.config.cipherKey)) {
    auto found = recipients.find(piece.clientID);
    // The IDs come from the game state and the connections from the registry, so an ID may have no
    // connection here.
    if (found == recipients.end()) continue;
    const SharedFrames frames =
        makeSharedFrames(lineMessageFrames(cipherPieceJson(piece.label + ": " + piece.text)));
    for (Connection* conn : found->second) {
      log("distributing cipher to " + piece.clientID + ": " + piece.label);
      conn->send(frames);
    }
  }
}
