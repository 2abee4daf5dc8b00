/*
 * Splits the text at its last colon, checks the port and then the host, and gives a result only
 * when both pass.
 */
#include "server/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

#include "text/ascii.h"

namespace {

std::optional<std::uint16_t> parsePort(std::string_view digits) {
  // Five digits at most cannot overflow `value`, so from_chars needs no error check. Leading zeros
  // pass: "00080" is 80.
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
    return std::nullopt;
  }
  unsigned value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool isAddress(int family, const std::string& text) {
  // The larger of the two address types, so inet_pton has room for either family.
  in6_addr buffer{};
  return ::inet_pton(family, text.c_str(), &buffer) == 1;
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
  // The last colon, because IPv6 text has colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parsePort(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  int family = AF_INET;
  // The brackets choose the family, so IPv6 text without them is tried as IPv4 and refused.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    family = AF_INET6;
  }
  ListenAddress address{std::string(host), *port};
  if (!isAddress(family, address.host)) return std::nullopt;
  return address;
}
