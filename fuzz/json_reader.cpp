// libFuzzer target: the reading of a client's message (classifyMessage).
//
// Any input is a message. classifyMessage must not crash, and its answer must equal that
// of a plain reading written here from the message rules: parse the first JSON value
// into a DOM (trailing bytes ignored), then null is ignored; an object all of whose
// member values are strings or null is a join request when its last "action" member is
// exactly "join" and ignored otherwise; anything else, malformed or cut off included,
// ends the connection.
//
// One kind of input is left unchecked: an escaped surrogate that is not half of a pair.
// classifyMessage reads it as U+FFFD, while the DOM parser calls it an error, so the
// reference has no answer of its own for a message that the DOM parser refuses and that
// holds such an escape.
#include <boost/json/parser.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <algorithm>
#include <string_view>

#include "connections/incoming.h"

namespace {

constexpr std::string_view JSON_BLANKS = " \t\n\r";

// A "\u" escape of a UTF-16 surrogate anywhere in the text; the reference gives up only
// when the DOM parser failed on a text that holds one.
bool hasSurrogateEscape(std::string_view text) {
  for (std::size_t i = text.find("\\u"); i != std::string_view::npos; i = text.find("\\u", i + 1)) {
    if (i + 3 >= text.size()) break;
    const char c1 = text[i + 2];
    const char c2 = text[i + 3];
    if ((c1 == 'd' || c1 == 'D') && std::string_view("89abcdefABCDEF").find(c2) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<Incoming> referenceReading(std::string_view message) {
  const auto start = message.find_first_not_of(JSON_BLANKS);
  if (start == std::string_view::npos) return Incoming::EndConnection;

  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  boost::json::parser parser({}, options);
  boost::json::error_code ec;
  // Reads the first value and stops at its end.
  const std::size_t used = parser.write_some(message.data(), message.size(), ec);
  if (ec) {
    if (hasSurrogateEscape(message)) return std::nullopt;
    return Incoming::EndConnection;
  }
  const boost::json::value value = parser.release();
  if (value.is_null()) return Incoming::Ignored;
  if (!value.is_object()) return Incoming::EndConnection;
  // The DOM keeps only the last of two members of one name, so an earlier member that
  // ends the connection (a number, say) may be hidden from it. The reference cannot tell
  // when the value holds more colons than the DOM has members (a colon inside a string
  // makes it give up too, never misjudge).
  if (static_cast<std::size_t>(std::count(message.begin(), message.begin() + used, ':')) > value.as_object().size())
    return std::nullopt;
  for (const auto& member : value.as_object()) {
    if (!member.value().is_string() && !member.value().is_null()) return Incoming::EndConnection;
  }
  // Every member has a distinct name here.
  const boost::json::value* action = value.as_object().if_contains("action");
  if (action && action->is_string() && action->as_string() == "join") return Incoming::JoinRequest;
  return Incoming::Ignored;
}

const char* name(Incoming incoming) {
  switch (incoming) {
    case Incoming::JoinRequest: return "join request";
    case Incoming::Ignored: return "ignored";
    case Incoming::EndConnection: return "end connection";
  }
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const Incoming got = classifyMessage(message);
  const std::optional<Incoming> expected = referenceReading(message);
  if (expected && got != *expected) {
    std::fprintf(stderr, "json_reader: classifyMessage says %s, the reference reading %s\n", name(got), name(*expected));
    std::abort();
  }
  return 0;
}
