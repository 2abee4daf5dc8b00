// libFuzzer target: caesarCipher and splitText.
//
// From the input: a number of parts, a key and a text (any bytes). Checked:
// - splitText gives exactly the asked number of pieces (none for fewer than one) whose
//   concatenation is the text; every cut lies on a character boundary of the text (a
//   byte that starts no well-formed sequence counting as a character), at most three
//   bytes after where an even cut by bytes would be; on ASCII text that is exactly
//   there, so the pieces are longer first and differ by at most one byte;
// - caesarCipher equals a reading written here from the cipher's rules: each ASCII
//   letter shifted within its own case by the amount its key byte gives, every other
//   well-formed UTF-8 character copied, every byte that starts none replaced by U+FFFD.
//   The decoding here is the WebSocket layer's UTF-8 check, not the cipher's own;
// - on well-formed UTF-8 the length is kept and every byte but a letter is unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/cipher.h"
#include "text/utf8.h"

#include "check.h"

namespace {

bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool isSmall(char c) { return c >= 'a' && c <= 'z'; }

// The shift of a small letter under key byte k, from the table of the rules: the first
// UTF-8 byte of the upper case of U+00kk, less 65, modulo 256.
unsigned smallLetterShift(unsigned k) {
  if (k < 128) return isSmall(static_cast<char>(k)) ? k - 97 : (k - 65) & 0xFF;
  if (k == 0xB5) return 141;  // U+039C, lead byte 0xCE
  if (k == 0xFF) return 132;  // U+0178, lead byte 0xC5
  if (k < 0xC0) return 129;   // U+0080 to U+00BF, lead byte 0xC2
  return 130;                 // U+00C0 to U+00FE, lead byte 0xC3
}

std::string referenceCipher(std::string_view text, std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (isCapital(c) || isSmall(c)) {
      if (key.empty()) {
        out.push_back(c);
      } else {
        const auto k = static_cast<unsigned char>(key[i % key.size()]);
        const char base = isCapital(c) ? 'A' : 'a';
        const unsigned shift = isCapital(c) ? (k - 65u) & 0xFF : smallLetterShift(k);
        out.push_back(static_cast<char>(base + (static_cast<unsigned>(c - base) + shift) % 26));
      }
      ++i;
      continue;
    }
    const std::size_t width = utf8SequenceLength(text, i);
    if (width == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(text.substr(i, width));
      i += width;
    }
  }
  return out;
}

// The character boundaries of `text`: where a reading from its first byte stops.
std::vector<bool> characterBoundaries(std::string_view text) {
  std::vector<bool> at(text.size() + 1, false);
  for (std::size_t i = 0; i < text.size();) {
    at[i] = true;
    const std::size_t width = utf8SequenceLength(text, i);
    i += width == 0 ? 1 : width;
  }
  at[text.size()] = true;
  return at;
}

void checkSplit(std::string_view text, std::int64_t parts) {
  const std::vector<std::string> pieces = splitText(text, parts);
  if (parts <= 0) {
    CHECK(pieces.empty());
    return;
  }
  const auto count = static_cast<std::uint64_t>(parts);
  CHECK(pieces.size() == count);
  const std::vector<bool> boundary = characterBoundaries(text);
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string joined;
  std::uint64_t evenCut = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    joined += pieces[i];
    evenCut += text.size() / count + (i < text.size() % count ? 1 : 0);
    CHECK(joined.size() <= text.size());
    CHECK(boundary[joined.size()]);
    CHECK(joined.size() >= evenCut && joined.size() - evenCut <= 3);
    if (ascii) CHECK(joined.size() == evenCut);
  }
  CHECK(joined == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  // The number of parts is the number of joined players: small, but the extremes of
  // the type must not break anything either. It comes from the last input byte.
  const auto pick = fdp.ConsumeIntegral<std::uint8_t>();
  std::int64_t parts = static_cast<std::int64_t>(pick) - 2;
  if (pick == 0) parts = std::numeric_limits<std::int64_t>::min();
  if (pick == 255) parts = fdp.ConsumeIntegralInRange<std::int64_t>(253, 5000);
  const std::string key = fdp.ConsumeRandomLengthString(64);
  const std::string text = fdp.ConsumeRemainingBytesAsString();

  checkSplit(text, parts);
  checkSplit(key, parts);

  const std::string cipher = caesarCipher(text, key);
  if (cipher != referenceCipher(text, key)) {
    std::fprintf(stderr, "cipher: caesarCipher differs from the reference on %zu bytes with a %zu-byte key\n",
                 text.size(), key.size());
    std::abort();
  }
  if (isValidUtf8(text)) {
    CHECK(cipher.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (isCapital(text[i])) {
        CHECK(isCapital(cipher[i]));
      } else if (isSmall(text[i])) {
        CHECK(isSmall(cipher[i]));
      } else {
        CHECK(cipher[i] == text[i]);
      }
    }
  }
  return 0;
}
