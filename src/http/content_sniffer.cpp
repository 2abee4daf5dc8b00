/*
 * Guesses a content type by comparing the first bytes of some content with known signatures.
 * sniffContentType runs its checks in a fixed order and returns at the first hit: fixed signatures
 * sit in tables that firstMatch walks, while MP4, WebM and MP3 need small parsers of their own.
 * What matches nothing is split into text and binary by its control characters. No state is kept,
 * and the returned views point at string literals, so they outlive the input.
 */
#include "http/content_sniffer.h"

#include <array>
#include <cstdint>

#include "text/ascii.h"

namespace {

// Where char is signed, a byte from 0x80 up would be negative and spoil the shifts and comparisons
// below, hence the cast. The caller checks the bounds.
std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Pattern bytes written as '?' match any byte.
bool matchesMasked(std::string_view s, std::string_view pattern) {
  if (s.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != s[i]) return false;
  }
  return true;
}

// An HTML opening pattern: letters compare without case, and the tag must end
// with a space or ">" (so "<br" does not match "<brand").
bool matchesTag(std::string_view s, std::string_view tag) {
  // The size must exceed the tag's, not just equal it, because the byte after the tag is read
  // next.
  if (s.size() <= tag.size() || !startsWithIgnoringAsciiCase(s, tag)) return false;
  char end = s[tag.size()];
  return end == ' ' || end == '>';
}

bool isMp4(std::string_view s) {
  if (s.size() < 12) return false;
  // The box size is big-endian: 00 00 00 18 gives 24, so the brands at 16 and 20 are tried and the
  // loop stops at 24.
  std::uint32_t boxSize = static_cast<std::uint32_t>(at(s, 0)) << 24 | static_cast<std::uint32_t>(at(s, 1)) << 16 |
                          static_cast<std::uint32_t>(at(s, 2)) << 8 | at(s, 3);
  // The whole box must lie within the sniffed bytes; this also keeps the brand loop inside the
  // view.
  if (s.size() < boxSize || boxSize % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  // The compatible brands follow the minor version at 16, four bytes each.
  for (std::size_t i = 16; i + 3 <= boxSize; i += 4) {
    if (s.substr(i, 3) == "mp4") return true;
  }
  return false;
}

bool isWebm(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  // Look for the DocType element (0x42 0x82) near the start of the EBML header;
  // its value, after a variable-length size, must read "webm".
  for (std::size_t i = 4; i + 1 < s.size() && i < 38; ++i) {
    // Only the first DocType found counts: from there on the function returns, whatever the value
    // is.
    if (at(s, i) != 0x42 || at(s, i + 1) != 0x82) continue;
    std::size_t p = i + 2;
    if (p >= s.size()) return false;
    std::size_t sizeLen = 1;
    // The number of leading zero bits in the first size byte tells how many bytes the size takes:
    // 0x84 has its top bit set, so one byte; 0x40 would mean two. The size's value is not used,
    // only skipped.
    for (std::uint8_t mask = 0x80; sizeLen < 8 && !(at(s, p) & mask); mask >>= 1) ++sizeLen;
    p += sizeLen;
    if (p + 4 > s.size()) return false;
    while (p < s.size() && s[p] == '\0') ++p;
    return s.substr(p, 4) == "webm";
  }
  return false;
}

// An MPEG audio frame header at `p`; on success `frameSize` is the frame's length
// in bytes (counted as for layer III, as the sniffing rules do).
bool mp3Frame(std::string_view s, std::size_t p, std::size_t& frameSize) {
  if (p + 4 > s.size()) return false;
  std::uint8_t b1 = at(s, p + 1), b2 = at(s, p + 2);
  if (at(s, p) != 0xFF || (b1 & 0xE0) != 0xE0) return false;
  unsigned version = (b1 >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
  unsigned layer = (b1 >> 1) & 3;
  unsigned bitrateIndex = b2 >> 4;
  unsigned rateIndex = (b2 >> 2) & 3;
  // Reserved or unusable field values are refused before they index the tables: MPEG1_HZ has no
  // entry 3 and the bitrate tables have no entry 15.
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  static constexpr unsigned MPEG1_KBPS[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr unsigned MPEG2_KBPS[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr unsigned MPEG1_HZ[3] = {44100, 48000, 32000};
  unsigned bitrate = (version == 3 ? MPEG1_KBPS : MPEG2_KBPS)[bitrateIndex] * 1000;
  // MPEG-2 halves the MPEG-1 sampling rates and MPEG-2.5 quarters them, so 44100 becomes 22050 or
  // 11025.
  unsigned hz = MPEG1_HZ[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  unsigned padding = (b2 >> 1) & 1;
  // For the header FF FB 90 00 this is 144 * 128000 / 44100 = 417 with no padding, so the next
  // header is expected at offset 417.
  frameSize = (version == 3 ? 144 : 72) * bitrate / hz + padding;
  return true;
}

// Two frame headers in a row, the first at the very start.
bool isMp3WithoutId3(std::string_view s) {
  // A single header is only a few bits of evidence, so a second one must stand exactly where the
  // first frame ends. The second frame's own length is not needed.
  std::size_t size = 0, next = 0;
  if (!mp3Frame(s, 0, size) || size < 4 || size > s.size()) return false;
  return mp3Frame(s, size, next);
}

bool isBinaryByte(std::uint8_t c) {
  // Tab, line feed, form feed, carriage return and escape are left out because text may contain
  // them. Bytes from 0x7F up do not count as binary either, so UTF-8 text passes.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

struct Signature {
  std::string_view pattern;  // '?' matches any byte
  std::string_view type;
};

// Returns the type of the first entry that matches, or an empty view for none; callers test for
// empty, so no entry may have an empty type.
template <std::size_t N>
std::string_view firstMatch(std::string_view head, const std::array<Signature, N>& table) {
  for (const Signature& sig : table) {
    if (matchesMasked(head, sig.pattern)) return sig.type;
  }
  return {};
}

using namespace std::string_view_literals;

constexpr std::array<std::string_view, 17> HTML_TAGS = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};

constexpr std::array<Signature, 4> TEXT_MARKS = {{
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
}};

// A pattern containing a zero byte needs the sv suffix. Without it the view would end at the first
// zero, and "\x00\x00\x01\x00" would become an empty pattern that matches everything.
constexpr std::array<Signature, 8> IMAGES = {{
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF????WEBPVP", "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
}};

constexpr std::array<Signature, 6> AUDIO_VIDEO = {{
    {"FORM????AIFF", "audio/aiff"},
    {"ID3", "audio/mpeg"},
    {"OggS\x00"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"RIFF????AVI ", "video/avi"},
    {"RIFF????WAVE", "audio/wave"},
}};

constexpr std::array<Signature, 4> ARCHIVES = {{
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
}};

constexpr std::array<Signature, 6> FONTS = {{
    // An Embedded OpenType font has its "LP" magic after a 34-byte prefix.
    {"??????????????????????????????????LP", "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO", "font/otf"},
    {"ttcf", "font/collection"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
}};

}  // namespace

std::string_view sniffContentType(std::string_view head) {
  head = head.substr(0, 512);

  // Leading blanks are skipped for the HTML and XML checks only; the other signatures must stand
  // at the very first byte.
  std::string_view trimmed = head;
  while (!trimmed.empty() && (trimmed[0] == '\t' || trimmed[0] == '\n' || trimmed[0] == '\f' ||
                              trimmed[0] == '\r' || trimmed[0] == ' ')) {
    trimmed.remove_prefix(1);
  }
  for (std::string_view tag : HTML_TAGS) {
    if (matchesTag(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (head.starts_with("%PDF-")) return "application/pdf";

  // Byte order marks have to be tested before the binary scan at the end, since UTF-16 text is
  // full of zero bytes that would make it look binary.
  if (auto t = firstMatch(head, TEXT_MARKS); !t.empty()) return t;
  if (auto t = firstMatch(head, IMAGES); !t.empty()) return t;
  if (auto t = firstMatch(head, AUDIO_VIDEO); !t.empty()) return t;
  if (isMp4(head)) return "video/mp4";
  if (isWebm(head)) return "video/webm";
  if (isMp3WithoutId3(head)) return "audio/mpeg";
  if (auto t = firstMatch(head, ARCHIVES); !t.empty()) return t;
  if (auto t = firstMatch(head, FONTS); !t.empty()) return t;

  for (char c : head) {
    if (isBinaryByte(static_cast<std::uint8_t>(c))) return "application/octet-stream";
  }
  // Empty input also ends here, as no pattern matches it and the scan finds nothing.
  return "text/plain; charset=utf-8";
}
