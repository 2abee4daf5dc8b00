#include <gtest/gtest.h>

#include <vector>

#include "http/range.h"

namespace {

TEST(HttpRange, Parse) {
  constexpr auto W = RangeOutcome::Whole;
  constexpr auto P = RangeOutcome::Partial;
  constexpr auto U = RangeOutcome::Unsatisfiable;
  struct Case {
    const char* header;
    std::uint64_t size;
    RangeOutcome outcome;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"bytes=0-0", 100, P, {{0, 1}}},
      {"bytes=0-99", 100, P, {{0, 100}}},
      {"bytes=10-", 100, P, {{10, 90}}},
      {"bytes=-10", 100, P, {{90, 10}}},
      {"bytes=-1000", 100, P, {{0, 100}}},
      {"bytes=90-1000", 100, P, {{90, 10}}},
      {"bytes=99-99", 100, P, {{99, 1}}},
      {"Bytes=1-2", 100, P, {{1, 2}}},
      {" bytes=1-2 ", 100, P, {{1, 2}}},
      {"bytes= 0-1 , 5-6", 100, P, {{0, 2}, {5, 2}}},
      {"bytes=0-1,,5-6,", 100, P, {{0, 2}, {5, 2}}},
      {"bytes=50-59,0-9", 100, P, {{50, 10}, {0, 10}}},
      {"bytes=0-1,200-300", 100, P, {{0, 2}}},
      {"bytes=0-99999999999999999999999", 100, P, {{0, 100}}},
      // Not satisfiable at all.
      {"bytes=100-", 100, U, {}},
      {"bytes=100-200", 100, U, {}},
      {"bytes=-0", 100, U, {}},
      {"bytes=99999999999999999999999-", 100, U, {}},
      {"bytes=0-", 0, U, {}},
      // Malformed sets are refused too.
      {"bytes=", 100, U, {}},
      {"bytes=,", 100, U, {}},
      {"bytes=5", 100, U, {}},
      {"bytes=5-4", 100, U, {}},
      {"bytes=a-b", 100, U, {}},
      {"bytes=1-2-3", 100, U, {}},
      {"bytes=--1", 100, U, {}},
      {"bytes=0-1,x", 100, U, {}},
      {"bytes=+1-2", 100, U, {}},
      // Other units, or no unit at all, are not ours to read.
      {"items=0-1", 100, W, {}},
      {"bytes", 100, W, {}},
      {"0-1", 100, W, {}},
      // Overlaps that add up to more than the file: the whole file instead.
      {"bytes=0-99,0-99", 100, W, {}},
      {"bytes=0-60,40-99", 100, W, {}},
      // An empty file with a suffix: nothing to cut, the empty file is the answer.
      {"bytes=-5", 0, W, {}},
  };
  std::vector<ByteRange> out;
  for (const Case& c : cases) {
    out.assign(3, ByteRange{7, 7});  // stale content must not survive
    EXPECT_EQ(parseRange(c.header, c.size, out), c.outcome) << c.header << " size " << c.size;
    EXPECT_EQ(out, c.ranges) << c.header << " size " << c.size;
  }
}

}  // namespace
