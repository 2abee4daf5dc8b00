#include <gtest/gtest.h>

#include "app/memory_release.h"

TEST(MemoryRelease, ReleasesOnlyAfterManyConnectionsHaveGone) {
  // Each row: the connection count seen, and whether memory is released then.
  struct Step {
    std::size_t connections;
    bool released;
  } steps[] = {
      {0, false},    {100, false},  {0, false},     // a small crowd is not worth it
      {5000, false}, {4000, false},                  // a fifth gone: not yet
      {2400, true},                                  // more than half of the peak gone
      {2400, false}, {2000, false},                  // counted from the new mark
      {1000, true},  {3000, false}, {1600, false},   // a new peak, half not yet gone
      {1300, true},
      {200, true},   {0, true},                      // then once more when the last have gone
      {0, false},    {1, false},    {0, false},      // and not for a lone client after that
      {600, false},  {0, true},     {0, false},      // a crowd gone at once: released once
  };
  MemoryRelease release;
  for (const auto& s : steps) EXPECT_EQ(release.check(s.connections), s.released) << s.connections;
}
