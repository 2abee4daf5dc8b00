#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "server/random.h"

namespace {

// Feeds fixed words to uniformBelow and checks which word it settles on and how many it
// drew: words below 2^64 mod bound must be rejected, or small results come up too often.
TEST(UniformBelow, RejectsTheBiasedWords) {
  struct Case {
    const char* name;
    std::uint64_t bound;
    std::vector<std::uint64_t> words;
    std::uint64_t expected;
    std::size_t drawsUsed;
  };
  const std::uint64_t quarter = std::uint64_t{1} << 62;
  const std::vector<Case> cases = {
      {"bound 0 draws nothing", 0, {}, 0, 0},
      {"bound 1", 1, {12345}, 0, 1},
      {"power of two rejects nothing", 16, {~std::uint64_t{0}}, 15, 1},
      {"zero is below 2^64 mod 26 = 16", 26, {0, 15, 16}, 16, 3},
      {"large word modulo 26", 26, {1000}, 1000 % 26, 1},
      {"three quarters: the lowest quarter is rejected", 3 * quarter,
       {0, quarter - 1, quarter + 5}, quarter + 5, 3},
      {"three quarters: top word folds", 3 * quarter, {~std::uint64_t{0}}, quarter - 1, 1},
  };
  for (const auto& c : cases) {
    std::size_t used = 0;
    auto draw = [&] { return c.words.at(used++); };
    EXPECT_EQ(uniformBelow(c.bound, draw), c.expected) << c.name;
    EXPECT_EQ(used, c.drawsUsed) << c.name;
  }
}

TEST(RandomBelow, StaysBelowTheBoundAndCoversIt) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t r = randomBelow(26);
    ASSERT_LT(r, 26u);
    seen.insert(r);
  }
  // Missing any one value in 10,000 fair draws has a chance near 26 * (25/26)^10000.
  EXPECT_EQ(seen.size(), 26u);
  EXPECT_EQ(randomBelow(1), 0u);
  EXPECT_EQ(randomBelow(0), 0u);
}

TEST(GenerateRandomKey, CapitalsOfTheAskedLength) {
  for (std::int64_t length : {0, -1, -16}) EXPECT_EQ(generateRandomKey(length), "") << length;
  const std::string key = generateRandomKey(16);
  ASSERT_EQ(key.size(), 16u);
  for (char c : key) EXPECT_TRUE(c >= 'A' && c <= 'Z') << key;
  // Two fresh keys agree with probability 26^-16.
  EXPECT_NE(generateRandomKey(16), key);

  std::set<char> letters;
  for (char c : generateRandomKey(10000)) letters.insert(c);
  EXPECT_EQ(letters.size(), 26u);
  EXPECT_EQ(*letters.begin(), 'A');
  EXPECT_EQ(*letters.rbegin(), 'Z');
}

}  // namespace
