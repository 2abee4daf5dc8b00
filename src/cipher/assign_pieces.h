#pragma once
#include <string>
#include <string_view>
#include <vector>

// One piece of the puzzle and the client ID that gets it.
struct Piece {
  std::string clientID;
  std::string label;  // "c_<i>" for a piece of the enciphered text, "k_<i>" for the key
  std::string text;
};

// Which joined client ID gets which piece: the IDs in byte order, the first half of them
// (rounded up) consecutive pieces of the enciphered text, the rest pieces of the key.
std::vector<Piece> assignPieces(std::vector<std::string> joinedIDs, std::string_view encryptedText,
                                std::string_view key);
