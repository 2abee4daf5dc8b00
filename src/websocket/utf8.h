#pragma once
#include <cstddef>
#include <string_view>

// Length of the well-formed UTF-8 sequence that starts at bytes[pos] (1 to 4), or 0 when
// the byte there starts none: a stray continuation byte, a cut or overlong sequence, an
// encoded surrogate or a value above U+10FFFF. pos must be below bytes.size().
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t pos);

bool isValidUtf8(std::string_view bytes);
