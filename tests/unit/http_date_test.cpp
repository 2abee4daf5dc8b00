#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/conditional.h"
#include "http/date.h"

namespace {

TEST(HttpDate, Format) {
  struct Case {
    std::int64_t t;
    const char* text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const Case& c : cases) EXPECT_EQ(httpDate(c.t), c.text) << c.t;
}

TEST(HttpDate, Parse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> t;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 16 08:49:37 1994", 784975777},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      // Two-digit years close to now stay in this century.
      {"Monday, 01-Jan-24 00:00:00 GMT", 1704067200},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 2100 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHttpDate(c.text, 2025), c.t) << c.text;
}

TEST(HttpDate, RoundTrip) {
  for (std::int64_t t : {0LL, 1LL, 86399LL, 86400LL, 951868799LL, 1234567890LL, 1700000000LL, 253402300799LL}) {
    EXPECT_EQ(parseHttpDate(httpDate(t)), t) << t;
  }
}

TEST(HttpDate, TwoDigitYearsLieWithinFiftyYearsOfNow) {
  struct Case {
    int currentYear;
    const char* year;
  } cases[] = {
      {2019, "1970"},  // 2070 would be more than 50 years ahead
      {2025, "2070"},
      {2150, "2170"},  // 2070 would be more than 50 years back
  };
  for (const Case& c : cases) {
    auto t = parseHttpDate("Thursday, 01-Jan-70 00:00:00 GMT", c.currentYear);
    ASSERT_TRUE(t.has_value()) << c.currentYear;
    EXPECT_EQ(httpDate(*t).substr(12, 4), c.year) << c.currentYear;
  }
}

constexpr std::int64_t MTIME = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr const char* AT = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* BEFORE = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* AFTER = "Sun, 06 Nov 1994 08:49:38 GMT";

TEST(HttpConditional, Preconditions) {
  using P = Precondition;
  using O = std::optional<std::string_view>;
  const O none;
  struct Case {
    const char* name;
    ConditionalHeaders h;
    bool getOrHead;
    Precondition expected;
  } cases[] = {
      {"nothing", {}, true, P::Proceed},
      {"modified since: same second", {none, none, AT, none}, true, P::NotModified},
      {"modified since: later date", {none, none, AFTER, none}, true, P::NotModified},
      {"modified since: earlier date", {none, none, BEFORE, none}, true, P::Proceed},
      {"modified since: bad date ignored", {none, none, "soon", none}, true, P::Proceed},
      {"modified since: only for GET and HEAD", {none, none, AT, none}, false, P::Proceed},
      {"modified since: other date forms", {none, none, "Sun Nov  6 08:49:37 1994", none}, true, P::NotModified},
      {"unmodified since: same second", {none, none, none, AT}, true, P::Proceed},
      {"unmodified since: earlier date", {none, none, none, BEFORE}, true, P::Failed},
      {"unmodified since: any method", {none, none, none, BEFORE}, false, P::Failed},
      {"unmodified since: bad date ignored", {none, none, none, "never"}, true, P::Proceed},
      {"if-match star", {"*", none, none, none}, true, P::Proceed},
      {"if-match tag never matches", {"\"abc\"", none, none, none}, true, P::Failed},
      {"if-match wins over unmodified since", {"*", none, none, BEFORE}, true, P::Proceed},
      {"if-none-match star", {none, "*", none, none}, true, P::NotModified},
      {"if-none-match star, other method", {none, "*", none, none}, false, P::Failed},
      {"if-none-match tags disable modified since", {none, "\"abc\"", AT, none}, true, P::Proceed},
      {"failed unmodified since before not modified", {none, none, AT, BEFORE}, true, P::Failed},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluatePreconditions(c.h, c.getOrHead, MTIME), c.expected) << c.name;
}

TEST(HttpConditional, IfRange) {
  EXPECT_TRUE(ifRangeAllows(std::nullopt, MTIME));
  EXPECT_TRUE(ifRangeAllows(AT, MTIME));
  EXPECT_FALSE(ifRangeAllows(AFTER, MTIME));
  EXPECT_FALSE(ifRangeAllows(BEFORE, MTIME));
  EXPECT_FALSE(ifRangeAllows("\"some-tag\"", MTIME));
  EXPECT_FALSE(ifRangeAllows("not a date", MTIME));
}

}  // namespace
