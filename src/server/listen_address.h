#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where a listener binds: a numeric address and a port.
struct ListenAddress {
  std::string host;  // IPv4 dotted decimal or IPv6 text, without brackets
  std::uint16_t port = 0;

  bool operator==(const ListenAddress&) const = default;
};

// Reads "a.b.c.d:port" or "[ipv6]:port" with a port from 1 to 65535 in plain digits.
// Names are not looked up, and an IPv6 zone is refused: what the listener binds to is
// exactly what was written. Nullopt when the text is not of that form.
std::optional<ListenAddress> parseListenAddress(std::string_view text);
