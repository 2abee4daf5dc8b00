/*
 * Decides whether an HTTP request may become a WebSocket connection and builds the bytes of either
 * answer. checkHandshake runs its tests one after another and returns at the first failure; when
 * all pass it returns the accept value computed from the client's key. switchingProtocolsResponse
 * takes such a value, refusalResponse a failure's status. No function keeps state between calls or
 * touches a socket: they work on their arguments and return the result.
 */
#include "websocket/handshake.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

#include "http/reason_phrase.h"
#include "text/ascii.h"
#include "text/comma_list.h"

namespace {

constexpr std::string_view WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// True when a comma-separated token of any of the values equals `token`.
bool hasToken(const std::vector<std::string_view>& values, std::string_view token) {
  // Repeated fields are searched one by one, so "keep-alive" in one and "Upgrade" in another still
  // match. An empty list finds nothing, which is how a missing field fails its test.
  for (std::string_view value : values) {
    CommaList items(value);
    while (auto item = items.next())
      if (equalsIgnoringAsciiCase(*item, token)) return true;
  }
  return false;
}

bool isUnreservedOrSubDelim(char c) {
  return isAsciiAlpha(c) || isAsciiDigit(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// RFC 3986 reg-name: unreserved, sub-delims and percent-escapes.
bool isRegName(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // A percent sign needs two hex digits after it: in "a%4" the index is 1 and 1 + 2 reaches
      // the size 3, so the name is refused before reading past its end. The loop's own step then
      // moves past the second digit.
      if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) return false;
      i += 2;
    } else if (!isUnreservedOrSubDelim(s[i])) {
      return false;
    }
  }
  return true;
}

// An empty string passes, so a host followed by a bare colon counts as well formed.
bool isPort(std::string_view s) {
  for (char c : s) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

// Whether host[:port] is well formed with a non-empty host: a reg-name or a bracketed
// IP literal, then an optional port of digits.
bool isHostAndPort(std::string_view hostPort) {
  std::string_view rest;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    // A closing bracket at index 1 means "[]", an empty literal.
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view literal = hostPort.substr(1, close - 1);
    for (char c : literal) {
      if (c != ':' && c != '%' && !isUnreservedOrSubDelim(c)) return false;
    }
    // For "[::1]:8080" the bracket closes at index 4, the literal is "::1" and the rest is
    // ":8080". Anything but a colon right after the bracket is refused below.
    rest = hostPort.substr(close + 1);
  } else {
    // The name ends at the first colon, so an IPv6 address without brackets fails: "::1" has an
    // empty name, and "fe80::1" leaves ":1" as its port.
    const auto colon = hostPort.find(':');
    const std::string_view name = hostPort.substr(0, colon);
    if (name.empty() || !isRegName(name)) return false;
    rest = colon == std::string_view::npos ? std::string_view{} : hostPort.substr(colon);
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && isPort(rest.substr(1));
}

// The host and port of an Origin URL as they are written, or nullopt when the value is no
// URL with a host.
std::optional<std::string_view> originHostPort(std::string_view origin) {
  // The returned view points into the characters of `origin` and lasts only as long as they do.
  for (char c : origin) {
    // Refuses controls, spaces and non-ASCII bytes. Where char is signed, bytes from 0x80 up are
    // negative and the first comparison catches them; where it is unsigned, the second does.
    if (c <= 0x20 || c >= 0x7F) return std::nullopt;
  }
  const auto separator = origin.find("://");
  // A separator at index 0 is ruled out before front() is read, so there is a scheme to look at by
  // then.
  if (separator == std::string_view::npos || separator == 0 || !isAsciiAlpha(origin.front())) return std::nullopt;
  for (char c : origin.substr(0, separator)) {
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view authority = origin.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!isHostAndPort(authority)) return std::nullopt;
  return authority;
}

HandshakeCheck refusal(unsigned status, HandshakeRefusal reason, std::string_view description) {
  return HandshakeCheck{.status = status, .refusal = reason, .description = std::string(description)};
}

bool isBase64Char(char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '/'; }

}  // namespace

std::string_view refusalName(HandshakeRefusal reason) {
  switch (reason) {
    case HandshakeRefusal::ConnectionField:
      return "connection_field";
    case HandshakeRefusal::UpgradeField:
      return "upgrade_field";
    case HandshakeRefusal::Method:
      return "method";
    case HandshakeRefusal::Version:
      return "version";
    case HandshakeRefusal::Origin:
      return "origin";
    case HandshakeRefusal::Key:
      return "key";
    case HandshakeRefusal::EarlyData:
      return "early_data";
  }
  // Reached only by a value that is no enumerator; the switch has no default label, so compilers
  // can warn when a new reason lacks a name.
  return "unknown";
}

bool isSameOrigin(std::optional<std::string_view> origin, std::string_view host) {
  if (!origin) return true;
  const auto hostPort = originHostPort(*origin);
  return hostPort && equalsIgnoringAsciiCase(*hostPort, host);
}

bool isValidWebSocketKey(std::string_view key) {
  // 16 bytes are 22 Base64 digits and "==". The last digit's four spare bits are not
  // examined: the accept value is computed from the key as sent, so they change nothing.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  // The equals sign is not among the accepted characters, so padding can stand only in the last
  // two places.
  for (char c : key.substr(0, 22)) {
    if (!isBase64Char(c)) return false;
  }
  return true;
}

// The order of the tests is visible to clients: a POST without an "upgrade" token gets 400, not
// 405.
HandshakeCheck checkHandshake(const HandshakeRequest& request) {
  if (!hasToken(request.connection, "upgrade")) {
    return refusal(400, HandshakeRefusal::ConnectionField,
                   "websocket: the client is not using the websocket protocol: 'upgrade' token not found in "
                   "'Connection' header");
  }
  if (!hasToken(request.upgrade, "websocket")) {
    return refusal(400, HandshakeRefusal::UpgradeField,
                   "websocket: the client is not using the websocket protocol: 'websocket' token not found in "
                   "'Upgrade' header");
  }
  if (request.method != "GET") {
    return refusal(405, HandshakeRefusal::Method, "websocket: the client is not using the websocket protocol: request method is not GET");
  }
  if (!hasToken(request.version, "13")) {
    return refusal(400, HandshakeRefusal::Version, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header");
  }
  if (!isSameOrigin(request.origin, request.host)) {
    return refusal(403, HandshakeRefusal::Origin, "websocket: origin not allowed: 'Origin' header does not name the 'Host' of the request");
  }
  // The presence test comes first because the key is dereferenced right after it, and again for
  // the accept value below.
  if (!request.key || !isValidWebSocketKey(*request.key)) {
    return refusal(400, HandshakeRefusal::Key,
                   "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value "
                   "of 16-byte in length");
  }
  return HandshakeCheck{.acceptKey = computeAcceptKey(*request.key)};
}

std::string computeAcceptKey(std::string_view key) {
  std::string input;
  input.reserve(key.size() + WEBSOCKET_GUID.size());
  input.append(key);
  input.append(WEBSOCKET_GUID);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  // Base64 of 20 bytes is 28 characters; EVP_EncodeBlock adds a terminating NUL.
  std::array<unsigned char, 29> encoded{};
  // The returned length leaves out the terminating NUL. The 20 bytes make six groups of three and
  // two bytes over: 24 characters, then three and one "=".
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

std::string refusalResponse(unsigned status) {
  // Replaced before the phrase is looked up, so that the status line and the body agree.
  if (status != 400 && status != 403 && status != 405) status = 500;
  const std::string_view reason = reasonPhrase(status);
  std::string out;
  out.reserve(200);
  out.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason);
  out.append(
      "\r\nContent-Type: text/plain; charset=utf-8\r\nSec-Websocket-Version: 13\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: ");
  // The body is the phrase and a line feed, hence the 1: a phrase of 9 characters gives a
  // Content-Length of 10.
  out.append(std::to_string(reason.size() + 1)).append("\r\n\r\n").append(reason).append("\n");
  return out;
}

std::string switchingProtocolsResponse(std::string_view acceptKey, std::string_view extensions) {
  std::string out;
  out.reserve(128 + extensions.size());
  out.append("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ");
  out.append(acceptKey).append("\r\n");
  if (!extensions.empty()) out.append("Sec-WebSocket-Extensions: ").append(extensions).append("\r\n");
  // The empty line ends the header; what follows on the connection is WebSocket frames.
  out.append("\r\n");
  return out;
}
