#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <variant>

// The peers whose forwarding header fields are believed: single IPv4 and IPv6 addresses
// and CIDR ranges. IPv4 peers and ranges match each other also in their IPv4-mapped IPv6
// form (::ffff:a.b.c.d), the way a dual-stack listener sees IPv4 peers; other IPv6 ranges,
// ::/0 included, never take in an IPv4 peer, so trust is only widened on purpose. The
// zone of a link-local peer is not compared; entries cannot carry one.
class TrustedProxies {
 public:
  // Reads a comma-separated list such as "10.0.0.0/8, 192.0.2.7, fd00::/8". Blanks
  // around entries are allowed; a list of blanks only trusts nobody. Host bits beyond a
  // range's prefix are ignored. On a malformed entry the result is a one-line
  // description naming it.
  static std::variant<TrustedProxies, std::string> parse(std::string_view list);

  // Whether peerHost, an address as text (IPv6 possibly with "%zone"), lies in one of
  // the ranges. Text that is no address is never trusted.
  bool contains(std::string_view peerHost) const;

  bool empty() const { return ranges_ == nullptr; }

  // Whether one range takes in every address of its family (a /0, or the whole
  // IPv4-mapped block): then any client that reaches the server can name any player.
  bool hasRangeOfEveryAddress() const;

 private:
  // Asio's network types, kept out of this header: configuration and its tests include
  // it, and Asio's headers cost seconds per translation unit. Parsed once, then only read,
  // so copies share them. Null when the list names no range.
  struct Ranges;
  std::shared_ptr<const Ranges> ranges_;
};
