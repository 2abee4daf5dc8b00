/*
 * Pins the conversion between seconds since 1970 and HTTP date text, each direction by its own
 * table and then both as a round trip. The parser answers with an optional, so a refused text
 * stays distinct from time 0. It takes the current year as an argument, which keeps the
 * two-digit-year cases independent of the clock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/date.h"

namespace {

TEST(HttpDate, Format) {
  // The time -1 must give the last second of 1969, so the split into days and seconds has to round
  // down, not towards zero.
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
  // The weekday must be a known name but need not fit the date: 16 Nov 1994 was a Wednesday, yet
  // "Sun Nov 16" parses, 864000 seconds (10 days) after the 6th.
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
  // 951868799 is the last second of 29 Feb 2000, and 253402300799 the last second that a
  // four-digit year can express.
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
    // In "Thu, 01 Jan 1970 ..." the year starts at offset 12. For 2025, 2070 is 45 years ahead and
    // stays.
    EXPECT_EQ(httpDate(*t).substr(12, 4), c.year) << c.currentYear;
  }
}

}  // namespace
