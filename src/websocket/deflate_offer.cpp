/*
 * Turns the extension header values of a handshake into the answer to send, or none. The values
 * are joined into one list and parsed whole before an offer is judged, so one grammar error
 * anywhere makes the connection go on plain. The parsed offers are then tried in order, and the
 * first permessage-deflate offer whose parameters pass decides the answer.
 */
#include "websocket/deflate_offer.h"

#include <array>
#include <cstddef>

#include "text/ascii.h"

namespace {

struct Param {
  // A view into the text given to OfferReader, so that text must outlive the parsed offers.
  std::string_view name;
  // Empty when the parameter has no '='. A quoted "" gives an empty string instead, which is still
  // a value.
  std::optional<std::string> value;  // unquoted
};

struct Offer {
  std::string_view name;
  std::vector<Param> params;
};

// The extension list grammar of RFC 6455 9.1 with RFC 7230's tokens and quoted strings.
class OfferReader {
 public:
  explicit OfferReader(std::string_view text) : text_(text) {}

  // Every offer in order; nullopt when the text breaks the grammar.
  std::optional<std::vector<Offer>> readAll() {
    std::vector<Offer> offers;
    // Each pass that goes on has taken a comma or a non-empty name, so the loop ends. Stray commas
    // are harmless: ", a,,b ," yields the two offers a and b.
    for (;;) {
      skipBlanks();
      if (atEnd()) return offers;
      if (take(',')) continue;  // an empty list element
      auto offer = readOffer();
      if (!offer) return std::nullopt;
      offers.push_back(std::move(*offer));
      skipBlanks();
      // Only a comma or the end may follow an offer: "a b" breaks the grammar.
      if (!atEnd() && !take(',')) return std::nullopt;
    }
  }

 private:
  std::optional<Offer> readOffer() {
    Offer offer{readToken(), {}};
    if (offer.name.empty()) return std::nullopt;
    skipBlanks();
    while (take(';')) {
      skipBlanks();
      Param param{readToken(), std::nullopt};
      if (param.name.empty()) return std::nullopt;
      skipBlanks();
      if (take('=')) {
        skipBlanks();
        param.value = readValue();
        if (!param.value) return std::nullopt;
        skipBlanks();
      }
      offer.params.push_back(std::move(param));
    }
    return offer;
  }

  std::optional<std::string> readValue() {
    if (!take('"')) {
      const std::string_view token = readToken();
      if (token.empty()) return std::nullopt;
      return std::string(token);
    }
    std::string value;
    while (!atEnd()) {
      const char c = text_[at_++];
      if (c == '"') return value;
      if (c == '\\') {
        // The escaped character is taken here, so a \" joins the value and does not close the
        // string.
        if (atEnd() || !isQuotable(text_[at_])) return std::nullopt;
        value.push_back(text_[at_++]);
      } else if (isQuotable(c)) {
        value.push_back(c);
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;  // no closing quote
  }

  // Returns an empty view without moving when no token starts here; callers treat that as a
  // grammar error.
  std::string_view readToken() {
    const std::size_t start = at_;
    while (!atEnd() && isTokenChar(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  static bool isTokenChar(char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  }
  // What a quoted string may hold, as it is or after a backslash.
  static bool isQuotable(char c) { return isBlank(c) || (c >= 0x21 && c != 0x7F); }

  bool atEnd() const { return at_ == text_.size(); }
  void skipBlanks() {
    while (!atEnd() && isBlank(text_[at_])) ++at_;
  }
  bool take(char c) {
    if (atEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// RFC 7692: a decimal from 8 to 15 without leading zeroes.
std::optional<int> windowBits(const std::optional<std::string>& value) {
  // At most two characters remain after this check, so the sum below stays under 100. "15" gives 1
  // * 10 + 5 = 15, while "16" passes the loop and fails the range check.
  if (!value || value->empty() || value->size() > 2 || value->front() == '0') return std::nullopt;
  int bits = 0;
  for (char c : *value) {
    if (!isAsciiDigit(c)) return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits < 8 || bits > 15) return std::nullopt;
  return bits;
}

// The order matters: the two index constants below and isValidParam() refer to positions in this
// array.
constexpr std::array<std::string_view, 4> PARAM_NAMES = {
    "server_no_context_takeover", "client_no_context_takeover", "server_max_window_bits", "client_max_window_bits"};
constexpr std::size_t SERVER_MAX_WINDOW_BITS = 2;
constexpr std::size_t CLIENT_MAX_WINDOW_BITS = 3;
// The compressor's window: the broadcast's one compressed frame is made with it.
constexpr int COMPRESSOR_WINDOW_BITS = 15;
// An offer that names server_max_window_bits is accepted by naming it in the answer.
constexpr std::string_view AGREEMENT_WITH_WINDOW =
    "permessage-deflate; server_no_context_takeover; client_no_context_takeover; server_max_window_bits=15";

bool isValidParam(std::size_t which, const std::optional<std::string>& value) {
  switch (which) {
    case SERVER_MAX_WINDOW_BITS:
      // An empty optional never equals a number, so a missing or malformed value is refused too.
      return windowBits(value) == COMPRESSOR_WINDOW_BITS;
    case CLIENT_MAX_WINDOW_BITS:
      // The peer may name this with or without a value. No value changes the answer, as the
      // inflater's 15-bit window also reads data made with a smaller one.
      return !value || windowBits(value);
    default:
      return !value;
  }
}

// The answer to one permessage-deflate offer, or nullopt when it cannot be honoured.
std::optional<std::string_view> answerOffer(const Offer& offer) {
  std::array<bool, PARAM_NAMES.size()> seen{};
  for (const Param& param : offer.params) {
    std::size_t which = 0;
    while (which < PARAM_NAMES.size() && !equalsIgnoringAsciiCase(param.name, PARAM_NAMES[which])) ++which;
    // The unknown-name test must come first, since seen[which] would then index past the array.
    if (which == PARAM_NAMES.size() || seen[which] || !isValidParam(which, param.value)) return std::nullopt;
    seen[which] = true;
  }
  return seen[SERVER_MAX_WINDOW_BITS] ? AGREEMENT_WITH_WINDOW : DEFLATE_AGREEMENT;
}

}  // namespace

std::optional<std::string> negotiateDeflate(const std::vector<std::string_view>& fieldValues) {
  std::string joined;
  for (std::string_view value : fieldValues) {
    if (!joined.empty()) joined.push_back(',');
    joined.append(value);
  }
  const auto offers = OfferReader(joined).readAll();
  if (!offers) return std::nullopt;
  for (const Offer& offer : *offers) {
    if (!equalsIgnoringAsciiCase(offer.name, "permessage-deflate")) continue;
    // A refused offer does not end the search: after one with server_max_window_bits=10, a bare
    // permessage-deflate is still accepted.
    if (const auto answer = answerOffer(offer)) return std::string(*answer);
  }
  return std::nullopt;
}
