#include <gtest/gtest.h>

#include "app/memory_release.h"

TEST(MemoryRelease, ReleasesAfterManyConnectionsHaveComeOrGone) {
  // Each row: the connection count seen, and whether memory is released then.
  struct Step {
    std::size_t connections;
    bool released;
  } steps[] = {
      {0, false},    {100, false},  {0, false},    // a small crowd is not worth it
      {3000, false}, {5000, false},                 // still arriving
      {5000, true},  {5000, false},                 // the surge is over; once
      {4000, false},                                // a fifth gone: not yet
      {2400, true},                                 // more than half of the peak gone
      {2400, false}, {2000, false},                 // counted from the new mark
      {1000, true},  {3000, false},                 // a new peak, still arriving
      {2900, true},                                 // the surge is over, some left already
      {1600, false}, {1300, true},                  // half of the peak gone
      {200, true},   {0, true},                     // then once more when the last have gone
      {0, false},    {1, false},    {0, false},     // and not for a lone client after that
      {600, false},  {0, true},     {0, false},     // a crowd gone at once: released once
      {200, false},  {100, false},  {400, false},   // arriving in steps, then a pause
      {350, true},
  };
  MemoryRelease release;
  for (const auto& s : steps) EXPECT_EQ(release.check(s.connections), s.released) << s.connections;
}
