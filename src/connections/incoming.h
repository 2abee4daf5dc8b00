#pragma once
#include <string_view>

// What one incoming data message asks of the read loop.
enum class Incoming { JoinRequest, Ignored, EndConnection };

// Reads the first JSON value of the message; the bytes after it are not looked at. null
// and objects whose members are all strings or null are read (a join request when the
// last "action" member is exactly "join", otherwise ignored); anything else, malformed
// or cut off, ends the connection.
Incoming classifyMessage(std::string_view message);
