#pragma once
#include <atomic>
#include <cstdint>

// A count that only grows, added to from any thread and read when the metrics are
// scraped. Relaxed: only the number matters, never its order against other memory, so
// adding costs one atomic add and no fence.
class Tally {
 public:
  void add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};
