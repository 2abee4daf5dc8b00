/*
 * Pairs the sorted IDs with consecutive pieces, text before key, so the result depends on which
 * IDs joined and not on the order they were passed in.
 */
#include "cipher/assign_pieces.h"

#include <algorithm>
#include <cstdint>

#include "cipher/cipher.h"

std::vector<Piece> assignPieces(std::vector<std::string> joinedIDs, std::string_view encryptedText,
                                std::string_view key) {
  std::sort(joinedIDs.begin(), joinedIDs.end());  // std::string compares bytes
  const auto n = static_cast<std::int64_t>(joinedIDs.size());
  // Five IDs give 2 key and 3 text pieces: sorted positions 0 to 2 get c_0 to c_2, positions 3 and
  // 4 get k_0 and k_1. A single ID gets the whole text, and keyParts stays empty and unread.
  const std::int64_t numKeyChunks = n / 2;
  const std::int64_t numCipherChunks = n - numKeyChunks;
  auto cipherParts = splitText(encryptedText, numCipherChunks);
  auto keyParts = splitText(key, numKeyChunks);

  std::vector<Piece> pieces;
  pieces.reserve(joinedIDs.size());
  for (std::int64_t i = 0; i < n; ++i) {
    const bool textPiece = i < numCipherChunks;
    const std::int64_t index = textPiece ? i : i - numCipherChunks;
    pieces.push_back(Piece{std::move(joinedIDs[i]), (textPiece ? "c_" : "k_") + std::to_string(index),
                           std::move(textPiece ? cipherParts[index] : keyParts[index])});
  }
  return pieces;
}
