/*
 * Deals the cipher pieces to the joined clients. The joined IDs are copied into a list for
 * assignPieces, and each resulting piece is framed once, then sent to every connection found for
 * its client ID.
 */
#include "connections/pieces.h"

#include "app/app.h"
#include "cipher/pieces.h"
#include "connections/messages.h"
#include "server/log.h"
#include "websocket/frame.h"

void distributeCipher(App& app) {
  std::vector<std::string> joinedIDs;
  joinedIDs.reserve(app.state.joinedIDs().size());
  for (const auto& entry : app.state.joinedIDs()) joinedIDs.push_back(entry.first);
  if (joinedIDs.empty()) return;

  // Under the state lock no connection can leave, so the pointers stay valid.
  const auto recipients = app.clients.joinedConnections();
  for (const Piece& piece : assignPieces(std::move(joinedIDs), app.encryptedText, app.config.cipherKey)) {
    auto found = recipients.find(piece.clientID);
    // Possible when the connection that joined has left while another of the same ID keeps the ID
    // joined.
    if (found == recipients.end()) continue;
    const SharedFrames frames =
        makeSharedFrames(lineMessageFrames(cipherPieceJson(piece.label + ": " + piece.text)));
    for (Connection* conn : found->second) {
      log("distributing cipher to " + piece.clientID + ": " + piece.label);
      conn->send(frames);
    }
  }
}
