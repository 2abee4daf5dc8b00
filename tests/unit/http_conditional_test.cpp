/*
 * Checks how conditional request headers are weighed against a file's modification time. One
 * function decides between proceeding, not modified and failed; the other decides whether a range
 * may be served. Both work from the same fixed time and dates one second to either side of it,
 * which exercises the exact boundary.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "http/conditional.h"

namespace {

// The three dates below are tied to this value, so they must move together with it.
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
    // Filled by position: If-Match, If-None-Match, If-Modified-Since, If-Unmodified-Since. When
    // both halves of a pair are present, the tag header switches off its date header, even if the
    // date alone would have changed the result.
    ConditionalHeaders h;
    // Matters for two headers: If-Modified-Since is ignored when this is false, and a matching
    // If-None-Match then gives Failed instead of NotModified.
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

// The date must equal the modification time exactly. A later date is refused here, although it
// satisfies If-Modified-Since above; a tag or an unreadable date is refused too, while a missing
// header allows the range.
TEST(HttpConditional, IfRange) {
  EXPECT_TRUE(ifRangeAllows(std::nullopt, MTIME));
  EXPECT_TRUE(ifRangeAllows(AT, MTIME));
  EXPECT_FALSE(ifRangeAllows(AFTER, MTIME));
  EXPECT_FALSE(ifRangeAllows(BEFORE, MTIME));
  EXPECT_FALSE(ifRangeAllows("\"some-tag\"", MTIME));
  EXPECT_FALSE(ifRangeAllows("not a date", MTIME));
}

}  // namespace
