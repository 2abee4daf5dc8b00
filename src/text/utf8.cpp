#include "text/utf8.h"

#include <cstdint>

namespace {

bool inRange(std::string_view bytes, std::size_t pos, std::uint8_t low, std::uint8_t high) {
  if (pos >= bytes.size()) return false;
  const auto b = static_cast<std::uint8_t>(bytes[pos]);
  return b >= low && b <= high;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<std::uint8_t>(bytes[pos]);
  if (lead < 0x80) return 1;
  // The second byte's range is what rules out overlong forms (E0, F0), surrogates (ED)
  // and values above U+10FFFF (F4); every later byte is a plain continuation byte.
  std::uint8_t low = 0x80, high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;  // C0 and C1 could only start overlong forms
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates U+D800 to U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (!inRange(bytes, pos + 1, low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!inRange(bytes, pos + i, 0x80, 0xBF)) return 0;
  }
  return length;
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = utf8SequenceLength(bytes, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}
