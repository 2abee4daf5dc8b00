/*
 * Drives the server side of the WebSocket opening handshake: a request is judged, and the outcome
 * is a status, a description, a refusal reason and an accept key. Whole requests start from one
 * acceptable request that each table row then alters, so a result can be traced to that change.
 * The functions for origin, key, accept value and response bytes are also called directly with
 * their own edge cases. Texts and responses are compared in full, so rewording one breaks a test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "websocket/handshake.h"

namespace {

// The two constants are a pair: the accept value is the Base64 of the SHA-1 of the key text
// followed by the fixed GUID of RFC 6455. Change one and the other must be computed again.
constexpr std::string_view SAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view SAMPLE_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

const std::string NOT_UPGRADE =
    "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header";
const std::string NOT_WEBSOCKET =
    "websocket: the client is not using the websocket protocol: 'websocket' token not found in 'Upgrade' header";
const std::string NOT_GET = "websocket: the client is not using the websocket protocol: request method is not GET";
const std::string BAD_VERSION = "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
const std::string BAD_ORIGIN = "websocket: origin not allowed: 'Origin' header does not name the 'Host' of the request";
const std::string BAD_KEY =
    "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in "
    "length";

// A handshake a browser would send for a page served by localhost:8080.
HandshakeRequest browserRequest() {
  // The connection, upgrade and version members are lists with one element per header field, so a
  // repeated header gives several elements.
  HandshakeRequest r;
  r.method = "GET";
  r.connection = {"Upgrade"};
  r.upgrade = {"websocket"};
  r.version = {"13"};
  r.origin = "http://localhost:8080";
  r.host = "localhost:8080";
  r.key = SAMPLE_KEY;
  return r;
}

// Rows with two faults pin the order of the tests. A bare GET lacks Connection, Upgrade, version
// and key, and is refused for Connection; other rows put the method before the key, the version
// before the origin, and the origin before the key.
TEST(CheckHandshake, RunsTheTestsInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    void (*change)(HandshakeRequest&);
    unsigned status;
    // Points at one of the shared texts above, which outlive the table.
    const std::string* description;
    HandshakeRefusal refusal;
  };
  const Case cases[] = {
      {"no Connection", [](HandshakeRequest& r) { r.connection.clear(); }, 400, &NOT_UPGRADE, HandshakeRefusal::ConnectionField},
      {"Connection: keep-alive", [](HandshakeRequest& r) { r.connection = {"keep-alive"}; }, 400, &NOT_UPGRADE, HandshakeRefusal::ConnectionField},
      {"upgrade only inside another token", [](HandshakeRequest& r) { r.connection = {"upgrades, x-upgrade"}; }, 400,
       &NOT_UPGRADE, HandshakeRefusal::ConnectionField},
      {"plain GET: every test fails, the first decides",
       [](HandshakeRequest& r) { r = HandshakeRequest{.method = "GET", .host = "localhost:8080"}; }, 400,
       &NOT_UPGRADE, HandshakeRefusal::ConnectionField},
      {"no Upgrade", [](HandshakeRequest& r) { r.upgrade.clear(); }, 400, &NOT_WEBSOCKET, HandshakeRefusal::UpgradeField},
      {"Upgrade: h2c", [](HandshakeRequest& r) { r.upgrade = {"h2c"}; }, 400, &NOT_WEBSOCKET, HandshakeRefusal::UpgradeField},
      {"POST", [](HandshakeRequest& r) { r.method = "POST"; }, 405, &NOT_GET, HandshakeRefusal::Method},
      {"lower-case get", [](HandshakeRequest& r) { r.method = "get"; }, 405, &NOT_GET, HandshakeRefusal::Method},
      {"POST without a key: the method comes first",
       [](HandshakeRequest& r) {
         // Either fault alone would refuse the request; 405 instead of 400 shows that the method
         // was looked at before the key.
         r.method = "POST";
         r.key.reset();
       },
       405, &NOT_GET, HandshakeRefusal::Method},
      {"no version", [](HandshakeRequest& r) { r.version.clear(); }, 400, &BAD_VERSION, HandshakeRefusal::Version},
      {"version 8", [](HandshakeRequest& r) { r.version = {"8"}; }, 400, &BAD_VERSION, HandshakeRefusal::Version},
      {"version 13 inside 213", [](HandshakeRequest& r) { r.version = {"213"}; }, 400, &BAD_VERSION, HandshakeRefusal::Version},
      {"foreign origin", [](HandshakeRequest& r) { r.origin = "http://evil.example"; }, 403, &BAD_ORIGIN, HandshakeRefusal::Origin},
      {"foreign origin and bad version: the version comes first",
       [](HandshakeRequest& r) {
         // The expected 400 rather than 403 shows that the version decides before the origin is
         // compared.
         r.origin = "http://evil.example";
         r.version = {"12"};
       },
       400, &BAD_VERSION, HandshakeRefusal::Version},
      {"foreign origin and no key: the origin comes first",
       [](HandshakeRequest& r) {
         r.origin = "http://evil.example";
         r.key.reset();
       },
       403, &BAD_ORIGIN, HandshakeRefusal::Origin},
      {"no key", [](HandshakeRequest& r) { r.key.reset(); }, 400, &BAD_KEY, HandshakeRefusal::Key},
      {"short key", [](HandshakeRequest& r) { r.key = "dGhlIHNhbXBsZQ=="; }, 400, &BAD_KEY, HandshakeRefusal::Key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that one row's change can't reach the next.
    HandshakeRequest r = browserRequest();
    c.change(r);
    const HandshakeCheck check = checkHandshake(r);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.description, *c.description);
    EXPECT_EQ(check.refusal, c.refusal);
    // A refused request must carry no accept key, even where its Sec-WebSocket-Key was good.
    EXPECT_EQ(check.acceptKey, "");
  }
}

// The reasons are metric labels: each its own, in the form Prometheus takes.
TEST(CheckHandshake, EveryRefusalHasItsOwnName) {
  // The views stay in the set across iterations, so refusalName must return text that outlives the
  // call.
  std::set<std::string_view> names;
  // Walking the numbers from 0 needs the enumerators to be contiguous and HANDSHAKE_REFUSALS to be
  // their count.
  for (std::size_t i = 0; i < HANDSHAKE_REFUSALS; ++i) {
    const std::string_view name = refusalName(static_cast<HandshakeRefusal>(i));
    SCOPED_TRACE(name);
    EXPECT_FALSE(name.empty());
    // An empty name would pass this search, which is why emptiness is checked separately.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    EXPECT_NE(name, "unknown");
    // insert reports false in second when the name is already there, so two reasons sharing a
    // label fail here.
    EXPECT_TRUE(names.insert(name).second);
  }
}

// Fields are split at commas, blanks and tabs around a token are dropped, empty tokens are skipped
// and case is ignored. For example "keep-alive, \tUpgrade\t " gives "keep-alive" and "Upgrade",
// and the second one matches.
TEST(CheckHandshake, AcceptsTokensInAnyValueCaseAndSpacing) {
  struct Case {
    const char* name;
    std::vector<std::string_view> connection;
    std::vector<std::string_view> upgrade;
    std::vector<std::string_view> version;
  };
  const Case cases[] = {
      {"plain", {"Upgrade"}, {"websocket"}, {"13"}},
      {"case", {"UPGRADE"}, {"WebSocket"}, {"13"}},
      {"lists with blanks and tabs", {"keep-alive, \tUpgrade\t "}, {"h2c ,websocket"}, {"8, 13"}},
      {"in a later field", {"keep-alive", "upgrade"}, {"h2c", "websocket"}, {"8", "13"}},
      {"empty tokens around", {",,upgrade,"}, {" , websocket"}, {",13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeRequest r = browserRequest();
    r.connection = c.connection;
    r.upgrade = c.upgrade;
    r.version = c.version;
    const HandshakeCheck check = checkHandshake(r);
    // Status 0 means accepted; on failure the description tells which test refused the request.
    EXPECT_EQ(check.status, 0u) << check.description;
    // The rows leave the key alone, so the same accept value is due each time.
    EXPECT_EQ(check.acceptKey, SAMPLE_ACCEPT);
  }
}

TEST(SameOrigin, ComparesHostAndPortAsWritten) {
  struct Case {
    // No value means that the request has no Origin header, which is accepted for any host here.
    // An empty header is different: it is refused even against an empty host.
    std::optional<std::string_view> origin;
    std::string_view host;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, "localhost:8080", true},
      {std::nullopt, "", true},
      {"http://localhost:8080", "localhost:8080", true},
      {"HTTP://LocalHost:8080", "localhost:8080", true},
      {"http://localhost:8080", "LOCALHOST:8080", true},
      {"https://example.com", "example.com", true},
      {"http://example.com/path?q#f", "example.com", true},
      {"http://user@example.com", "example.com", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://[::1]:8080", "[::1]:8081", false},
      {"http://localhost:8081", "localhost:8080", false},
      {"http://localhost", "localhost:8080", false},
      {"http://localhost:8080", "localhost", false},
      {"http://localhost:80", "localhost", false},
      {"http://127.0.0.1:8080", "localhost:8080", false},
      {"http://evil.example", "example", false},
      {"null", "localhost:8080", false},
      {"null", "", false},
      {"", "", false},
      {"localhost:8080", "localhost:8080", false},
      {"//localhost:8080", "localhost:8080", false},
      {"http:/localhost:8080", "localhost:8080", false},
      {"1http://localhost:8080", "localhost:8080", false},
      {"file://", "", false},
      {"http://:8080", ":8080", false},
      {"http://localhost:80a", "localhost:80a", false},
      {"http://local host", "local host", false},
      {"http://lo\xc3\xa7" "al", "lo\xc3\xa7" "al", false},
      {"http://[::1", "[::1", false},
      {"http://%zz", "%zz", false},
      {"http://%41", "%41", true},
  };
  for (const auto& c : cases) {
    // "(none)" keeps a missing origin apart from an empty one in the failure output.
    SCOPED_TRACE(std::string(c.origin.value_or("(none)")) + " / " + std::string(c.host));
    EXPECT_EQ(isSameOrigin(c.origin, c.host), c.accepted);
  }
}

// Sixteen bytes are five groups of three and one byte over: 20 characters, then 2 more and "==",
// 24 in all. Length alone does not settle it, since some refused rows also have 24 characters: one
// without padding (18 bytes), one with three padding signs, one with a leading blank and one using
// the URL-safe "-" and "_".
TEST(WebSocketKey, MustBeBase64OfSixteenBytes) {
  struct Case {
    std::string_view key;
    bool valid;
  };
  const Case cases[] = {
      {SAMPLE_KEY, true},
      {"AAAAAAAAAAAAAAAAAAAAAA==", true},
      {"+/+/+/+/+/+/+/+/+/+/+w==", true},
      {"", false},
      {"dGhlIHNhbXBsZSBub25jZQ=", false},
      {"dGhlIHNhbXBsZSBub25jZQ", false},
      {"dGhlIHNhbXBsZSBub25jZQ===", false},
      {"dGhlIHNhbXBsZSBub25jZQAA", false},
      {"dGhlIHNhbXBsZSBub25jZ===", false},
      {"dGhlIHNhbXBsZSBub25jZQ==\r", false},
      {" dGhlIHNhbXBsZSBub25jZQ=", false},
      {"dGhlIHNhbXBsZSBub25jZ-_=", false},
      {"dGhlIHNhbXBsZQ==", false},
      {"dGhlIHNhbXBsZSBub25jZSB4eHg=", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(isValidWebSocketKey(c.key), c.valid);
  }
}

TEST(AcceptKey, IsTheRfcValue) {
  EXPECT_EQ(computeAcceptKey(SAMPLE_KEY), SAMPLE_ACCEPT);
  // A second pair, so that a function returning a fixed answer could not pass.
  EXPECT_EQ(computeAcceptKey("AAAAAAAAAAAAAAAAAAAAAA=="), "ICX+Yqv66kxgM0FcWaLWlFLwTAI=");
}

TEST(HandshakeResponses, AreByteExact) {
  EXPECT_EQ(switchingProtocolsResponse(SAMPLE_ACCEPT),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  struct Case {
    unsigned status;
    // A status outside the four known ones, such as 418, is answered as 500 in both the status
    // line and the body.
    std::string statusLine;
    std::string body;
  };
  const Case cases[] = {
      {400, "400 Bad Request", "Bad Request\n"},
      {403, "403 Forbidden", "Forbidden\n"},
      {405, "405 Method Not Allowed", "Method Not Allowed\n"},
      {500, "500 Internal Server Error", "Internal Server Error\n"},
      {418, "500 Internal Server Error", "Internal Server Error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(refusalResponse(c.status),
              "HTTP/1.1 " + c.statusLine +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nSec-Websocket-Version: 13\r\n"
                  "X-Content-Type-Options: nosniff\r\nContent-Length: " +
                  std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
  }
  // Written out in full so that the length does not rest on the arithmetic of the loop above:
  // "Forbidden" is 9 characters, and the newline makes 10.
  EXPECT_EQ(refusalResponse(403),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nSec-Websocket-Version: 13\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 10\r\n\r\nForbidden\n");
}

}  // namespace
