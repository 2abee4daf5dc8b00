/*
 * Checks that appendDecimal adds signed and unsigned integers after the text already there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "text/decimal.h"

namespace {

TEST(Decimal, AppendsEveryWidthAndSignWhole) {
  std::string out = "n=";
  appendDecimal(out, 0);
  out.push_back(' ');
  appendDecimal(out, -7);
  out.push_back(' ');
  appendDecimal(out, 416u);
  out.push_back(' ');
  // Its magnitude does not fit a signed 64-bit integer, so simply negating it would overflow.
  appendDecimal(out, std::numeric_limits<std::int64_t>::min());
  out.push_back(' ');
  appendDecimal(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "n=0 -7 416 -9223372036854775808 18446744073709551615");
}

}  // namespace
