/*
 * Builds the server's JSON texts by appending straight to one string, with no document tree in
 * between. The board messages share one array writer, whose contents are numbers and fixed words
 * and so need no escaping. The cipher text can hold arbitrary bytes and goes through the string
 * escaper.
 */
#include "connections/messages.h"

#include <cstdint>

#include "text/ascii.h"
#include "text/decimal.h"
#include "text/utf8.h"

namespace {

// Bytes below 0x80 that need an escape; every other ASCII byte is copied as it is.
bool needsEscape(std::uint8_t b) { return b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&'; }

void appendAsciiEscape(std::string& out, std::uint8_t b) {
  switch (b) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\t': out.append("\\t"); return;
    case '\n': out.append("\\n"); return;
    case '\f': out.append("\\f"); return;
    case '\r': out.append("\\r"); return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', LOWER_HEX_DIGITS[b >> 4], LOWER_HEX_DIGITS[b & 0x0F]};
      out.append(escape, sizeof escape);
    }
  }
}

// One green chunk gives [{"id":1,"status":"green","timer":20}]; an empty board gives [].
void appendChunkArray(std::string& out, const std::vector<Chunk>& chunks) {
  out.push_back('[');
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append(R"({"id":)");
    appendDecimal(out, chunks[i].ID);
    out.append(R"(,"status":")");
    out.append(statusText(chunks[i].Status));
    out.append(R"(","timer":)");
    appendDecimal(out, chunks[i].Timer);
    out.push_back('}');
  }
  out.push_back(']');
}

// Enough for a chunk object with two-digit numbers, so a board is encoded in one go.
constexpr std::size_t CHUNK_JSON_BYTES = 40;

}  // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + 2);
  out.push_back('"');
  std::size_t copied = 0;  // bytes before this index are written
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      if (!needsEscape(b)) {
        ++i;
        continue;
      }
      out.append(bytes.substr(copied, i - copied));
      appendAsciiEscape(out, b);
      copied = ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(bytes, i);
    if (length == 0) {
      out.append(bytes.substr(copied, i - copied));
      out.append("\\ufffd");
      copied = ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in older JavaScript string literals.
    if (length == 3 && b == 0xE2 && bytes[i + 1] == '\x80' && (bytes[i + 2] == '\xA8' || bytes[i + 2] == '\xA9')) {
      out.append(bytes.substr(copied, i - copied));
      out.append(bytes[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      // The sequence is 3 bytes long, so the shared step below brings `i` to this same index and
      // the raw bytes are skipped.
      copied = i + 3;
    }
    i += length;
  }
  out.append(bytes.substr(copied));
  out.push_back('"');
}

// The text around the chunks takes at most 36 bytes, and an orange chunk with two-digit numbers
// takes 39 with its comma, so both fit the reservation.
std::string initialStateJson(bool alreadyJoined, const std::vector<Chunk>& chunks) {
  std::string out;
  out.reserve(40 + chunks.size() * CHUNK_JSON_BYTES);
  out.append(alreadyJoined ? R"({"already_joined":true,"chunks":)" : R"({"already_joined":false,"chunks":)");
  appendChunkArray(out, chunks);
  out.push_back('}');
  return out;
}

std::string chunksJson(const std::vector<Chunk>& chunks) {
  std::string out;
  out.reserve(16 + chunks.size() * CHUNK_JSON_BYTES);
  out.append(R"({"chunks":)");
  appendChunkArray(out, chunks);
  out.push_back('}');
  return out;
}

std::string cipherPieceJson(std::string_view text) {
  std::string out;
  out.reserve(20 + text.size());
  out.append(R"({"cipher_chunk":)");
  appendJsonString(out, text);
  out.push_back('}');
  return out;
}

