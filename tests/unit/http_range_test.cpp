#include <gtest/gtest.h>

#include <string>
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
      {"bytes= 0-1 , 500-501", 1000, P, {{0, 2}, {500, 2}}},
      {"bytes=0-1,,500-501,", 1000, P, {{0, 2}, {500, 2}}},
      {"bytes=500-509,0-9", 1000, P, {{500, 10}, {0, 10}}},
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

TEST(HttpRange, MergesCloseRanges) {
  struct Case {
    const char* header;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"bytes=0-1,2-3", {{0, 4}}},
      {"bytes=0-9,5-14", {{0, 15}}},
      {"bytes=10-19,0-9", {{0, 20}}},
      {"bytes=0-0,256-256", {{0, 257}}},
      {"bytes=0-0,257-257", {{0, 1}, {257, 1}}},
      {"bytes=0-0,2-2,4-4,6-6", {{0, 7}}},
      {"bytes=-10,980-989", {{980, 20}}},
      // The merged ranges go out in the order their first member was asked for.
      {"bytes=600-609,0-9,300-309,5-20", {{600, 10}, {0, 21}, {300, 10}}},
      {"bytes=600-609,300-309,0-9,305-320", {{600, 10}, {300, 21}, {0, 10}}},
  };
  std::vector<ByteRange> out;
  for (const Case& c : cases) {
    EXPECT_EQ(parseRange(c.header, 1000, out), RangeOutcome::Partial) << c.header;
    EXPECT_EQ(out, c.ranges) << c.header;
  }
}

TEST(HttpRange, PartsPastTheCapGetTheWholeFile) {
  const std::uint64_t step = RANGE_MERGE_GAP + 1;
  const std::uint64_t size = step * (MAX_RANGE_PARTS + 1);
  for (const std::size_t parts : {MAX_RANGE_PARTS, MAX_RANGE_PARTS + 1}) {
    std::string header = "bytes=";
    for (std::uint64_t i = 0; i < parts; ++i) header += std::to_string(i * step) + "-" + std::to_string(i * step) + ",";
    std::vector<ByteRange> out;
    const RangeOutcome outcome = parseRange(header, size, out);
    EXPECT_EQ(outcome, parts <= MAX_RANGE_PARTS ? RangeOutcome::Partial : RangeOutcome::Whole) << parts;
    EXPECT_EQ(out.size(), parts <= MAX_RANGE_PARTS ? parts : 0) << parts;
  }
}

}  // namespace
