// Client identity as the handshake sees it: the peer address, forwarding fields from a
// trusted proxy, and session IDs.
#include <gtest/gtest.h>

#include <regex>
#include <variant>

#include "support/game_server.h"
#include "support/http_server_fixture.h"

namespace {

// std::get throws when parse returned another alternative, so a mistyped proxy list fails the test
// instead of running with no trusted proxy.
Config behindProxy(std::string_view proxies) {
  Config c = gameConfig();
  auto parsed = TrustedProxies::parse(proxies);
  c.trustedProxies = std::get<TrustedProxies>(parsed);
  return c;
}

// Connects from `source` with extra header lines and returns the client ID the server
// logged for the connection.
std::string connectedID(GameServer& server, const std::string& source, std::vector<std::string> headers) {
  // Opened before the connect so the line can't be missed, and anew in each call so the search
  // finds this connection's line, not an earlier one.
  StderrCapture log;
  auto client = WsClient::connectRaw(server.port(), source);
  if (!client) return "(no connection)";
  if (client->handshake("/ws", std::move(headers)).status != 101) return "(refused)";
  const std::string prefix = "client connected: ";
  if (!eventually([&] { return log.text().find(prefix) != std::string::npos; })) return "(not logged)";
  const std::string text = log.text();
  const auto start = text.find(prefix) + prefix.size();
  // The cut ends at " (total connected", so an empty ID yields an empty string, which stays
  // distinct from the bracketed failure texts above.
  return text.substr(start, text.find(" (total connected", start) - start);
}

TEST(ClientIdentity, ForwardingFieldsCountOnlyFromTrustedProxies) {
  GameServer server(behindProxy("127.0.0.5, 10.0.0.0/8"));
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> headers;
    std::string expected;
  };
  // In the fourth case the list's first entry is empty and is still taken: X-Real-IP does not step
  // in as a fallback. The fifth has no X-Forwarded-For, and there X-Real-IP is used unparsed, port
  // and all.
  const Case cases[] = {
      {"untrusted peer", "127.0.0.9", {"X-Forwarded-For: 198.51.100.2", "X-Real-IP: 203.0.113.1"}, "127.0.0.9"},
      {"first address of the list", "127.0.0.5", {"X-Forwarded-For:  198.51.100.2 , 10.0.0.1"}, "198.51.100.2"},
      {"only the first field counts", "127.0.0.5",
       {"X-Forwarded-For: 198.51.100.7", "X-Forwarded-For: 198.51.100.8"}, "198.51.100.7"},
      {"leading comma gives the empty ID", "127.0.0.5", {"X-Forwarded-For: ,198.51.100.2", "X-Real-IP: 203.0.113.1"}, ""},
      {"real IP as received", "127.0.0.5", {"X-Real-IP: 203.0.113.1:4711"}, "203.0.113.1:4711"},
      {"neither field", "127.0.0.5", {}, "127.0.0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connectedID(server, c.source, c.headers), c.expected);
  }
}

TEST(ClientIdentity, SessionModeGivesEveryConnectionItsOwnID) {
  Config c = gameConfig();
  c.useSessionID = true;
  GameServer server(c);
  // Both calls use one source address, so differing IDs can't stem from the address.
  const std::string first = connectedID(server, "127.0.0.2", {});
  const std::string second = connectedID(server, "127.0.0.2", {});
  // regex_match needs the whole text to fit, so a failure text such as "(refused)" fails here too.
  const std::regex shape("session-[0-9]+-[0-9]{1,6}");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_TRUE(std::regex_match(second, shape)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
