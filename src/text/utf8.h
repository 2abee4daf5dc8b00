#pragma once
#include <cstddef>
#include <string_view>

// The one UTF-8 validator: the WebSocket layer checks close reasons with it, the cipher
// and the JSON encoder decide with it which bytes they keep. Pure byte logic, no I/O.

// Length of the well-formed UTF-8 sequence that starts at bytes[pos] (1 to 4), or 0 when
// the byte there starts none: a stray continuation byte, a cut or overlong sequence, an
// encoded surrogate or a value above U+10FFFF. pos must be below bytes.size(); nothing
// past bytes.size() is read.
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t pos);

// Whether all of bytes is well-formed UTF-8 (the empty text is).
bool isValidUtf8(std::string_view bytes);
