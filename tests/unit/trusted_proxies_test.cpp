/*
 * Tests how a comma-separated list of addresses and ranges is parsed and how peer addresses are
 * matched against it. parse returns either the list or an error text. Tests that expect success go
 * through parsed(), which unwraps the list, while the malformed entries are checked on the error
 * text itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "server/trusted_proxies.h"

namespace {

// A parse error is recorded as a failure without ending the test: the caller gets an empty list
// and goes on to its next row.
TrustedProxies parsed(std::string_view list) {
  auto result = TrustedProxies::parse(list);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "unexpected error for \"" << list << "\": " << *error;
    return {};
  }
  return std::get<TrustedProxies>(std::move(result));
}

TEST(TrustedProxies, Contains) {
  struct Case {
    const char* list;
    const char* peer;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"192.0.2.10", "192.0.2.10", true},
      {"192.0.2.10", "192.0.2.11", false},
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},
      {"10.0.0.1/8", "10.9.9.9", true},
      {"192.0.2.0/25", "192.0.2.127", true},
      {"192.0.2.0/25", "192.0.2.128", false},
      {"0.0.0.0/0", "203.0.113.1", true},
      {"0.0.0.0/0", "::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"::1", "0:0:0:0:0:0:0:1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"fe80::/10", "fe80::1%eth0", true},
      {"fe80::1", "fe80::1%2", true},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::", false},
      {"::ffff:192.0.2.0/120", "192.0.2.77", true},
      {"::ffff:192.0.2.0/120", "::ffff:192.0.2.77", true},
      {"::ffff:192.0.2.0/120", "192.0.3.1", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},
      // IPv6 ranges reaching beyond the mapped block do not take in IPv4 peers.
      {"::/0", "2001:db8::1", true},
      {"::/0", "192.0.2.1", false},
      {"::/0", "::ffff:192.0.2.1", false},
      {" 10.0.0.1 ,\t::1 ", "10.0.0.1", true},
      {" 10.0.0.1 ,\t::1 ", "::1", true},
      {" 10.0.0.1 ,\t::1 ", "10.0.0.2", false},
      {"0.0.0.0/0, ::/0", "", false},
      {"0.0.0.0/0, ::/0", "localhost", false},
      {"0.0.0.0/0, ::/0", "[::1]", false},
      {"0.0.0.0/0, ::/0", "192.0.2.10:80", false},
      {"0.0.0.0/0, ::/0", "192.0.2.10%eth0", false},
      {"", "127.0.0.1", false},
      {" \t ", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.list).contains(c.peer), c.trusted) << c.list << " / " << c.peer;
  }
}

TEST(TrustedProxies, EmptyListTrustsNobody) {
  EXPECT_TRUE(TrustedProxies{}.empty());
  // A blank list is valid and empty, whereas an empty entry beside a comma is an error.
  EXPECT_TRUE(parsed("").empty());
  EXPECT_TRUE(parsed("  ").empty());
  EXPECT_FALSE(parsed("::1").empty());
}

TEST(TrustedProxies, MalformedEntryIsNamed) {
  struct Case {
    const char* list;
    const char* named;  // how the error quotes the entry
  };
  // One bad entry fails the whole list, even after good ones. Quotes, backslashes and control
  // bytes appear as hex escapes, so the quoted entry has a clear end.
  const std::vector<Case> cases = {
      {"10.0.0.300", "\"10.0.0.300\""},
      {"10.0.0.1, 10.0.0.0/33", "\"10.0.0.0/33\""},
      {"fd00::/129", "\"fd00::/129\""},
      {"10.0.0.0/", "\"10.0.0.0/\""},
      {"10.0.0.0/8/8", "\"10.0.0.0/8/8\""},
      {"10.0.0.0/+8", "\"10.0.0.0/+8\""},
      {"10.0.0.0/ 8", "\"10.0.0.0/ 8\""},
      {"10.0.0.0/0008", "\"10.0.0.0/0008\""},
      {"10.0.0.1,", "\"\""},
      {"10.0.0.1,,::1", "\"\""},
      {"proxy.example", "\"proxy.example\""},
      {"010.0.0.1", "\"010.0.0.1\""},
      {"10.1", "\"10.1\""},
      {"fe80::1%eth0", "\"fe80::1%eth0\""},
      {"[::1]", "\"[::1]\""},
      {"10.0.0.1 10.0.0.2", "\"10.0.0.1 10.0.0.2\""},
      {"10.0.0.1\n", "\"10.0.0.1\\x0A\""},
      {"a\"b\\c", "\"a\\x22b\\x5Cc\""},
  };
  for (const auto& c : cases) {
    auto result = TrustedProxies::parse(c.list);
    const auto* error = std::get_if<std::string>(&result);
    // Stops here on a null pointer, which the next checks would dereference.
    ASSERT_NE(error, nullptr) << c.list;
    EXPECT_NE(error->find(c.named), std::string::npos) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
  }
}

}  // namespace
