#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the HTTP layer hands over from an upgrade request.
struct HandshakeRequest {
  std::string_view method{};
  std::vector<std::string_view> connection{};  // every "Connection" field value, in order
  std::vector<std::string_view> upgrade{};     // every "Upgrade" field value
  std::vector<std::string_view> version{};     // every "Sec-WebSocket-Version" value
  std::optional<std::string_view> origin{};    // the first "Origin", absent when none
  std::string_view host{};                     // the first "Host", "" when none
  std::optional<std::string_view> key{};       // the first "Sec-WebSocket-Key"
};

// Why an upgrade request was refused, one value per test of checkHandshake in its order,
// then the request whose client sent data before the answer.
enum class HandshakeRefusal : std::uint8_t {
  ConnectionField,  // no "upgrade" token in Connection
  UpgradeField,     // no "websocket" token in Upgrade
  Method,
  Version,
  Origin,
  Key,
  EarlyData,
};
inline constexpr std::size_t HANDSHAKE_REFUSALS = 7;

// A short lower-case name of the reason, for the metrics.
std::string_view refusalName(HandshakeRefusal reason);

// status 0: accepted, acceptKey holds the "Sec-WebSocket-Accept" value. Otherwise the
// refusal's HTTP status, its reason and the description for the "WS upgrade error: %v"
// log line.
struct HandshakeCheck {
  unsigned status = 0;
  HandshakeRefusal refusal{};
  std::string description{};
  std::string acceptKey{};
};

// Runs the upgrade tests in their fixed order; the first that fails decides.
HandshakeCheck checkHandshake(const HandshakeRequest& request);

// The same-origin rule: no Origin is accepted; otherwise the Origin must be a URL
// (scheme "://" authority) whose host and port, as written, equal Host but for the case
// of ASCII letters. An Origin without a host (such as "null") is refused even when
// Host is empty: an opaque origin is never the page's own.
bool isSameOrigin(std::optional<std::string_view> origin, std::string_view host);

// The standard Base64 form, padding included, of exactly 16 bytes.
bool isValidWebSocketKey(std::string_view key);

// Base64(SHA-1(key + the RFC 6455 GUID)).
std::string computeAcceptKey(std::string_view key);

// The complete refusal response for status 400, 403, 405 or 500; any other status is
// answered as 500.
std::string refusalResponse(unsigned status);

// The complete 101 response, with no subprotocol; with a "Sec-WebSocket-Extensions"
// field when `extensions` is not empty.
std::string switchingProtocolsResponse(std::string_view acceptKey, std::string_view extensions = {});
