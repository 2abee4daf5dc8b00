#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "game/state.h"

// The JSON texts of the messages the server sends. Framing is the WebSocket layer's: the
// initial state, chunks and unlock messages go out in the plain form, the others in the
// line form.

// Appends `bytes` as a quoted JSON string: compact escapes, <, > and & as \u escapes
// so the text is safe inside HTML, U+2028 and U+2029 escaped for old JavaScript, and
// every byte that is not part of well-formed UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view bytes);

// {"already_joined":<flag>,"chunks":[...]}
std::string initialStateJson(bool alreadyJoined, const std::vector<Chunk>& chunks);

// {"chunks":[...]}
std::string chunksJson(const std::vector<Chunk>& chunks);

// {"cipher_chunk":"<text>"}, the text being the label, ": " and the piece.
std::string cipherPieceJson(std::string_view text);

inline constexpr std::string_view JOIN_ACK_JSON = R"({"already_joined":true})";
inline constexpr std::string_view ALREADY_JOINED_JSON = R"({"already_joined":true,"error":"you are already joined!"})";
inline constexpr std::string_view FULL_JSON = R"({"error":"enough people already joined"})";
inline constexpr std::string_view UNLOCKED_JSON = R"({"unlocked":true})";
inline constexpr std::string_view CAN_REJOIN_JSON = R"({"can_rejoin":true})";
