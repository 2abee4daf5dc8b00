#include "connections/incoming.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "text/ascii.h"

namespace {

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
