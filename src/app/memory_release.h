#pragma once
#include <cstddef>

// Gives freed memory back to the system after many connections have gone. The allocator
// keeps what a burst of arrivals freed for reuse, so a server that had thousands of
// players and now has few would go on holding the memory of the crowd.
class MemoryRelease {
 public:
  // Called now and then with the number of open connections; returns true when it
  // released memory.
  bool check(std::size_t connections);

  // At least this many connections must have gone since the peak, and at least half of it.
  static constexpr std::size_t MIN_DEPARTED = 256;

 private:
  std::size_t peak_ = 0;
};
