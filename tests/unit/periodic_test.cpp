#include <gtest/gtest.h>

#include <cstdint>

#include "app/periodic.h"

namespace {

TEST(PeriodicTimer, NextTickKeepsTheGridAndDropsWhatItMisses) {
  struct Case {
    std::int64_t handled, passed, next;
  } cases[] = {
      {1, 0, 2},  // handled early: the next one on the grid
      {1, 1, 2},  // handled in its own period
      {1, 2, 2},  // tick 2 fell due meanwhile: it waits and runs at once
      {1, 4, 4},  // ticks 2 and 3 are dropped, 4 waits
      {7, 7, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(nextTick(c.handled, c.passed), c.next) << c.handled << "/" << c.passed;
}

}  // namespace
