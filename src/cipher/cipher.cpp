#include "cipher/cipher.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"
#include "text/utf8.h"

namespace {

// Simple (one-to-one) Unicode upper case of the code points U+0000 to U+00FF. Only
// a-z, the micro sign, the Latin-1 small letters U+00E0 to U+00FE (but the division
// sign) and y with diaeresis have one; sharp s has none.
constexpr char32_t latin1SimpleUpper(unsigned k) {
  if (k >= 'a' && k <= 'z') return k - 32;
  if (k == 0xB5) return 0x39C;
  if (k == 0xFF) return 0x178;
  if (k >= 0xE0 && k <= 0xFE && k != 0xF7) return k - 32;
  return k;
}

constexpr unsigned utf8LeadByte(char32_t cp) {
  if (cp < 0x80) return cp;
  if (cp < 0x800) return 0xC0 | (cp >> 6);
  if (cp < 0x10000) return 0xE0 | (cp >> 12);
  return 0xF0 | (cp >> 18);
}

// A small letter's shift comes from the first byte of the UTF-8 encoding of the key
// byte's upper case, read as a code point, not from the key byte itself. So key bytes
// 128-255 do not shift small letters by k - 65: most collapse onto the lead bytes 0xC2
// (shift 129) and 0xC3 (shift 130), the micro sign onto 0xCE (141), y with diaeresis
// onto 0xC5 (132). Computing the table keeps that rule visible.
constexpr std::array<std::uint8_t, 256> makeSmallLetterShifts() {
  std::array<std::uint8_t, 256> shifts{};
  for (unsigned k = 0; k < 256; ++k) {
    shifts[k] = static_cast<std::uint8_t>((utf8LeadByte(latin1SimpleUpper(k)) - 65) & 0xFF);
  }
  return shifts;
}

constexpr auto SMALL_LETTER_SHIFT = makeSmallLetterShifts();

static_assert(SMALL_LETTER_SHIFT['a'] == 0 && SMALL_LETTER_SHIFT['A'] == 0);
static_assert(SMALL_LETTER_SHIFT[' '] == 223);
static_assert(SMALL_LETTER_SHIFT[0x80] == 129 && SMALL_LETTER_SHIFT[0xBF] == 129);
static_assert(SMALL_LETTER_SHIFT[0xB5] == 141);
static_assert(SMALL_LETTER_SHIFT[0xC0] == 130 && SMALL_LETTER_SHIFT[0xDF] == 130 &&
              SMALL_LETTER_SHIFT[0xF7] == 130 && SMALL_LETTER_SHIFT[0xFE] == 130);
static_assert(SMALL_LETTER_SHIFT[0xFF] == 132);

}  // namespace

std::string caesarCipher(std::string_view text, std::string_view key) {
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (isAsciiAlpha(c)) {
      if (key.empty()) {
        result.push_back(c);
      } else {
        const auto k = static_cast<unsigned char>(key[i % key.size()]);
        if (c <= 'Z') {
          const unsigned shift = (k - 65u) & 0xFF;
          result.push_back(static_cast<char>('A' + (c - 'A' + shift) % 26));
        } else {
          result.push_back(static_cast<char>('a' + (c - 'a' + SMALL_LETTER_SHIFT[k]) % 26));
        }
      }
      ++i;
      continue;
    }
    const std::size_t width = utf8SequenceLength(text, i);
    if (width == 0) {
      result.append("\xEF\xBF\xBD");
      ++i;
    } else {
      result.append(text.substr(i, width));
      i += width;
    }
  }
  return result;
}

std::vector<std::string> splitText(std::string_view text, std::int64_t parts) {
  if (parts <= 0) return {};
  std::vector<std::string> result(static_cast<std::size_t>(parts));
  if (text.empty()) return result;
  const std::size_t count = static_cast<std::size_t>(parts);
  const std::size_t chunkSize = text.size() / count;
  const std::size_t remainder = text.size() % count;
  std::size_t byteCut = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    byteCut += chunkSize + (i < remainder ? 1 : 0);
    // The cut moves on to the end of the character it falls in. A byte that starts no
    // well-formed sequence is a character of its own, like the U+FFFD it is sent as.
    std::size_t end = start;
    while (end < byteCut) end += std::max<std::size_t>(1, utf8SequenceLength(text, end));
    result[i] = std::string(text.substr(start, end - start));
    start = end;
  }
  return result;
}
