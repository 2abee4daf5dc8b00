#include "cipher/distribute.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cipher/cipher.h"
#include "connections/messages.h"
#include "server/app.h"
#include "server/log.h"
#include "websocket/frame.h"

void distributeCipher(App& app) {
  std::vector<std::string_view> joinedIDs;
  joinedIDs.reserve(app.state.JoinedIDs.size());
  for (const auto& entry : app.state.JoinedIDs) joinedIDs.push_back(entry.first);
  if (joinedIDs.empty()) return;
  std::sort(joinedIDs.begin(), joinedIDs.end());  // byte order: string_view compares bytes

  const auto n = static_cast<std::int64_t>(joinedIDs.size());
  const std::int64_t numKeyChunks = n / 2;
  const std::int64_t numCipherChunks = n - numKeyChunks;
  const auto cipherParts = splitText(app.encryptedText, numCipherChunks);
  const auto keyParts = splitText(app.config.cipherKey, numKeyChunks);

  std::lock_guard lock(app.clients.clientsMu);
  // One walk of the registry finds the joined connections of every client ID.
  std::unordered_map<std::string_view, std::vector<Connection*>> recipients;
  for (auto& [conn, client] : app.clients.entries)
    if (client.Joined) recipients[client.ID].push_back(conn);

  for (std::int64_t i = 0; i < n; ++i) {
    const bool textPiece = i < numCipherChunks;
    const std::int64_t index = textPiece ? i : i - numCipherChunks;
    const std::string label = (textPiece ? "c_" : "k_") + std::to_string(index);
    auto found = recipients.find(joinedIDs[i]);
    // A piece nobody can receive is skipped, but still counted, so the next client ID
    // gets the piece it would have got anyway.
    if (found == recipients.end()) continue;
    const std::string& piece = textPiece ? cipherParts[index] : keyParts[index];
    const SharedFrames frames =
        makeSharedFrames(lineMessageFrames(cipherPieceJson(label + ": " + piece)));
    for (Connection* conn : found->second) {
      log("distributing cipher to " + std::string(joinedIDs[i]) + ": " + label);
      conn->send(frames);
    }
  }
}
