/*
 * Works out the ID a connection is counted under from its peer address, its forwarding headers and
 * the configuration. peerHostText() gives an address one canonical text, and getClientID() looks
 * such a text up among the trusted proxies before it reads a header. A peer that is not listed is
 * therefore named by its own host, whatever headers it sends.
 */
#include "server/client_identity.h"

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>

#include "server/random.h"

namespace {

// UTF-8 encodings of the characters with the Unicode White_Space property.
constexpr std::string_view unicodeSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Each encoding begins with a byte that cannot continue another sequence, so a match at
// either end is always a whole character, also inside text that is not valid UTF-8.
std::string_view trimUnicodeSpace(std::string_view s) {
  // Each round removes one character and starts again at the top of the table, until no entry
  // matches or nothing is left.
  bool trimmed = true;
  while (trimmed && !s.empty()) {
    trimmed = false;
    for (std::string_view space : unicodeSpaces) {
      if (s.starts_with(space)) {
        s.remove_prefix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  // The same from the back. For " \xC2\xA0" "a\t" the first loop removes two characters (three
  // bytes) and this one the tab, which leaves "a".
  trimmed = true;
  while (trimmed && !s.empty()) {
    trimmed = false;
    for (std::string_view space : unicodeSpaces) {
      if (s.ends_with(space)) {
        s.remove_suffix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

std::string sessionID() {
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  // The random part tells apart two calls that read the same clock value.
  return "session-" + std::to_string(nanos) + "-" + std::to_string(randomBelow(1000000));
}

}  // namespace

std::string peerHostText(const boost::asio::ip::address& peer) {
  namespace ip = boost::asio::ip;
  // is_v6() is tested first because to_v6() throws for an IPv4 address. Unwrapping the mapped form
  // gives an IPv4 host the same ID and the same proxy match on IPv4 and dual-stack listeners.
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, peer.to_v6()).to_string();
  }
  return peer.to_string();
}

std::string getClientID(const Config& config, const ClientIDInput& request) {
  if (config.useSessionID) return sessionID();
  if (!config.trustedProxies.contains(request.peerHost)) return std::string(request.peerHost);
  // "a, b" gives "a". A field such as " , b" gives an empty ID and does not fall through to
  // X-Real-IP, since only a wholly empty field is passed over.
  if (request.forwardedFor && !request.forwardedFor->empty()) {
    const std::string_view forwardedFor = *request.forwardedFor;
    const std::string_view firstHop = forwardedFor.substr(0, forwardedFor.find(','));
    return std::string(trimUnicodeSpace(firstHop));
  }
  if (request.realIP && !request.realIP->empty()) return std::string(*request.realIP);
  return std::string(request.peerHost);
}
