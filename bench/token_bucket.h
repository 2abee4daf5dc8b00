#pragma once
#include <algorithm>
#include <chrono>
#include <cstddef>

// Bytes a throttled reader may take: `rate` a second, at most `burst` saved up, so a
// reader that had nothing to read cannot catch up faster than the rate afterwards.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(double rate, double burst, Clock::time_point now) : rate_(rate), burst_(burst), last_(now) {}

  std::size_t available(Clock::time_point now) {
    tokens_ = std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
    return static_cast<std::size_t>(tokens_);
  }

  void take(std::size_t bytes) { tokens_ -= static_cast<double>(bytes); }

 private:
  double rate_;
  double burst_;
  double tokens_ = 0;
  Clock::time_point last_;
};
