#include "connections/messages.h"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cstdint>
#include <optional>

#include "text/ascii.h"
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

void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendChunkArray(std::string& out, const std::vector<Chunk>& chunks) {
  out.push_back('[');
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append(R"({"id":)");
    appendInteger(out, chunks[i].ID);
    out.append(R"(,"status":")");
    out.append(statusText(chunks[i].Status));
    out.append(R"(","timer":)");
    appendInteger(out, chunks[i].Timer);
    out.push_back('}');
  }
  out.push_back(']');
}

// Enough for a chunk object with two-digit numbers, so a board is encoded in one go.
constexpr std::size_t CHUNK_JSON_BYTES = 40;

// Tells whether the accumulated parts of a JSON string equal `target`, without storing
// them: a client's strings may be long, only these few bytes matter.
class Matcher {
 public:
  explicit Matcher(std::string_view target) : target_(target) {}
  void append(std::string_view part) {
    if (matches_ && part.size() <= target_.size() - length_ && target_.substr(length_, part.size()) == part) {
      length_ += part.size();
    } else {
      matches_ = false;
    }
  }
  bool matched() const { return matches_ && length_ == target_.size(); }
  void reset() {
    length_ = 0;
    matches_ = true;
  }

 private:
  std::string_view target_;
  std::size_t length_ = 0;
  bool matches_ = true;
};

// Reads one JSON value for classifyMessage. It fails the parse at the first event that
// cannot belong to null or to a flat object of strings and nulls.
class MessageHandler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code& ec) { return refuse(ec); }
  bool on_array_end(std::size_t, error_code& ec) { return refuse(ec); }
  bool on_object_begin(error_code& ec) {
    if (inObject_) return refuse(ec);
    inObject_ = true;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_string_part(string_view s, std::size_t, error_code& ec) {
    if (!inObject_) return refuse(ec);
    value_.append(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    if (!inObject_) return refuse(ec);
    value_.append(s);
    finishMember();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key_.append(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    key_.append(s);
    return true;
  }
  bool on_number_part(string_view, error_code& ec) { return refuse(ec); }
  bool on_int64(std::int64_t, string_view, error_code& ec) { return refuse(ec); }
  bool on_uint64(std::uint64_t, string_view, error_code& ec) { return refuse(ec); }
  bool on_double(double, string_view, error_code& ec) { return refuse(ec); }
  bool on_bool(bool, error_code& ec) { return refuse(ec); }
  // A null member counts as the empty text; a null message is ignored.
  bool on_null(error_code&) {
    if (inObject_) finishMember();
    return true;
  }
  bool on_comment_part(string_view, error_code& ec) { return refuse(ec); }
  bool on_comment(string_view, error_code& ec) { return refuse(ec); }

  Incoming result() const { return isJoin_ ? Incoming::JoinRequest : Incoming::Ignored; }

 private:
  static bool refuse(error_code& ec) {
    ec = boost::json::error::syntax;
    return false;
  }
  // A later member of the same name overrides an earlier one.
  void finishMember() {
    if (key_.matched()) isJoin_ = value_.matched();
    key_.reset();
    value_.reset();
  }

  Matcher key_{"action"};
  Matcher value_{"join"};
  bool inObject_ = false;
  bool isJoin_ = false;
};

std::optional<std::uint16_t> hexUnit(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const int digit = hexDigitValue(s[i]);
    if (digit < 0) return std::nullopt;
    unit = static_cast<std::uint16_t>(unit << 4 | digit);
  }
  return unit;
}

bool isHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Our reading takes an escaped surrogate that is not half of a pair as U+FFFD, where the
// JSON parser would call it a syntax error. Each such escape is rewritten to \ufffd, which
// has the same length, in a copy made only when one occurs. Returns whether it made one.
bool replaceLoneSurrogates(std::string_view message, std::string& copy) {
  bool inString = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '"') {
      inString = !inString;
      continue;
    }
    if (!inString || c != '\\') continue;
    if (i + 1 >= message.size() || message[i + 1] != 'u') {
      ++i;
      continue;
    }
    const auto unit = hexUnit(message, i + 2);
    if (!unit) continue;
    if (isHighSurrogate(*unit) && message.substr(i + 6, 2) == "\\u") {
      const auto next = hexUnit(message, i + 8);
      if (next && isLowSurrogate(*next)) {
        i += 11;
        continue;
      }
    }
    if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
      if (copy.empty()) copy.assign(message);
      copy.replace(i + 2, 4, "fffd");
    }
    i += 5;
  }
  return !copy.empty();
}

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
      copied = i + 3;
    }
    i += length;
  }
  out.append(bytes.substr(copied));
  out.push_back('"');
}

std::string chunkArrayJson(const std::vector<Chunk>& chunks) {
  std::string out;
  out.reserve(2 + chunks.size() * CHUNK_JSON_BYTES);
  appendChunkArray(out, chunks);
  return out;
}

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

Incoming classifyMessage(std::string_view message) {
  const auto start = message.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos) return Incoming::EndConnection;
  message.remove_prefix(start);

  std::string patched;
  if (replaceLoneSurrogates(message, patched)) message = patched;

  boost::json::parse_options options;
  // An object's member values are the deepest level read; anything deeper is refused by
  // the handler already, so the parser never needs more.
  options.max_depth = 2;
  // Invalid UTF-8 inside a string is the client's business, not a malformed message.
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<MessageHandler> parser(options);
  boost::json::error_code ec;
  parser.write_some(false, message.data(), message.size(), ec);
  if (ec) return Incoming::EndConnection;
  return parser.handler().result();
}
