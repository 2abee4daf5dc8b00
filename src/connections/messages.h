#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "game/state.h"

// The JSON texts of the messages the server sends, and the reading of what a client
// sends. Framing is the WebSocket layer's: the initial state, chunks and unlock messages
// go out in the plain form, the others in the line form.

// Appends `bytes` as a quoted JSON string: compact escapes, <, > and & as \u escapes
// so the text is safe inside HTML, U+2028 and U+2029 escaped for old JavaScript, and
// every byte that is not part of well-formed UTF-8 as \ufffd.
void appendJsonString(std::string& out, std::string_view bytes);

// [{"id":1,"status":"orange","timer":0},...]
std::string chunkArrayJson(const std::vector<Chunk>& chunks);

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

// What one incoming data message asks of the read loop.
enum class Incoming { JoinRequest, Ignored, EndConnection };

// Reads the first JSON value of the message; the bytes after it are not looked at. null
// and objects whose members are all strings or null are read (a join request when the
// last "action" member is exactly "join", otherwise ignored); anything else, malformed
// or cut off, ends the connection.
Incoming classifyMessage(std::string_view message);
