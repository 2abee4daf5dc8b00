/*
 * Checks the ID a client gets and the text form of its peer address. With a trusted peer host the
 * first X-Forwarded-For element decides, then X-Real-IP, then the host itself; an untrusted peer
 * gets its own host whatever it sends. Session mode bypasses all of this and makes a new ID for
 * each call. configTrusting builds the Config that the getClientID tests pass in.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "server/client_identity.h"

namespace {

// EXPECT_TRUE records a bad list without stopping the test, so after a failed parse the get_if
// below skips the copy and the Config keeps its default trustedProxies.
Config configTrusting(std::string_view list) {
  Config config;
  auto parsed = TrustedProxies::parse(list);
  EXPECT_TRUE(std::holds_alternative<TrustedProxies>(parsed)) << list;
  if (auto* proxies = std::get_if<TrustedProxies>(&parsed)) config.trustedProxies = *proxies;
  return config;
}

TEST(GetClientID, PeerHostAndForwardingFields) {
  using Opt = std::optional<std::string_view>;
  struct Case {
    const char* name;
    const char* trusted;
    ClientIDInput input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"untrusted peer ignores forwarding fields", "10.0.0.0/8",
       {"192.0.2.10", Opt("198.51.100.2"), Opt("198.51.100.3")}, "192.0.2.10"},
      {"nobody trusted by default", "", {"10.0.0.1", Opt("198.51.100.2"), {}}, "10.0.0.1"},
      {"IPv6 peer", "", {"::1", {}, {}}, "::1"},
      {"first hop of X-Forwarded-For", "10.0.0.0/8",
       {"10.0.0.1", Opt("198.51.100.2,10.0.0.1"), {}}, "198.51.100.2"},
      {"blanks around the first hop", "10.0.0.0/8",
       {"10.0.0.1", Opt(" \t198.51.100.2  , 10.0.0.1"), {}}, "198.51.100.2"},
      {"Unicode white space around the first hop", "10.0.0.0/8",
       {"10.0.0.1",
        Opt("\xC2\xA0\xE3\x80\x80\xE1\x9A\x80\xC2\x85" "203.0.113.5"
            "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE2\x80\x80\xE2\x80\x8A\v\f\r\n"),
        {}},
       "203.0.113.5"},
      {"zero width space is not white space", "10.0.0.0/8",
       {"10.0.0.1", Opt("\xE2\x80\x8B" "a\xE2\x80\x8B"), {}}, "\xE2\x80\x8B" "a\xE2\x80\x8B"},
      {"stray bytes are not white space", "10.0.0.1",
       {"10.0.0.1", Opt("\x85" "a\xC2"), {}}, "\x85" "a\xC2"},
      {"leading comma gives the empty ID despite X-Real-IP", "10.0.0.0/8",
       {"10.0.0.1", Opt(",10.0.0.1"), Opt("198.51.100.9")}, ""},
      {"white space only gives the empty ID", "10.0.0.0/8",
       {"10.0.0.1", Opt(" \xE2\x80\x83 , 198.51.100.2"), {}}, ""},
      {"empty X-Forwarded-For falls to X-Real-IP", "10.0.0.0/8",
       {"10.0.0.1", Opt(""), Opt("203.0.113.9:5000")}, "203.0.113.9:5000"},
      {"X-Real-IP exactly as sent", "10.0.0.0/8",
       {"10.0.0.1", {}, Opt(" not, an address ")}, " not, an address "},
      {"empty X-Real-IP falls to the peer host", "10.0.0.0/8",
       {"10.0.0.1", {}, Opt("")}, "10.0.0.1"},
      {"trusted proxy without fields", "10.0.0.0/8", {"10.0.0.1", {}, {}}, "10.0.0.1"},
      {"trusted IPv6 proxy", "::1", {"::1", Opt("2001:db8::7"), {}}, "2001:db8::7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getClientID(configTrusting(c.trusted), c.input), c.expected) << c.name;
  }
}

TEST(GetClientID, SessionModeMakesFreshIDs) {
  // The peer is trusted and both forwarding fields are set, so an ID taken from any of them would
  // fail the pattern below.
  Config config = configTrusting("0.0.0.0/0");
  config.useSessionID = true;
  const ClientIDInput input{"10.0.0.1", "198.51.100.2", "198.51.100.3"};
  // The second number runs from 0 to 999999 without padding: 42 matches, 042 does not.
  const std::regex form("session-([1-9][0-9]*)-(0|[1-9][0-9]{0,5})");

  auto nowNanos = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Reading the clock on both sides of the first call brackets its stamp, which also proves the
  // unit: nanoseconds since the system clock's epoch.
  const std::int64_t before = nowNanos();
  const std::string first = getClientID(config, input);
  const std::int64_t after = nowNanos();
  const std::string second = getClientID(config, input);

  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, form)) << first;
  const std::int64_t stamp = std::stoll(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

TEST(PeerHostText, Forms) {
  struct Case {
    const char* address;
    const char* expected;
  };
  // In 2001:db8:0:0:1:0:0:1 two runs of zero groups tie in length, and the first is the one
  // shortened to "::".
  const std::vector<Case> cases = {
      {"192.0.2.10", "192.0.2.10"},
      {"::ffff:192.0.2.10", "192.0.2.10"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::ffff:1:1", "2001:db8::ffff:1:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peerHostText(boost::asio::ip::make_address(c.address)), c.expected) << c.address;
  }

  // The address holds its interface as a number while the text shows the name. if_nametoindex
  // returns 0 when there is no such interface.
  const unsigned loopback = ::if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  auto linkLocal = boost::asio::ip::make_address_v6("fe80::1");
  linkLocal.scope_id(loopback);
  EXPECT_EQ(peerHostText(linkLocal), "fe80::1%lo");
}

}  // namespace
