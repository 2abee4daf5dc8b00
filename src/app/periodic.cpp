/*
 * Re-arms one timer from its own handler, with each deadline computed from the start time so that
 * delays do not add up.
 */
#include "app/periodic.h"

PeriodicTimer::PeriodicTimer(boost::asio::any_io_executor executor, std::chrono::nanoseconds period,
                             std::function<void()> onTick)
    : timer_(std::move(executor)), period_(period), onTick_(std::move(onTick)) {}

void PeriodicTimer::start() {
  start_ = std::chrono::steady_clock::now();
  tick_ = 1;
  arm();
}

void PeriodicTimer::stop() { timer_.cancel(); }

void PeriodicTimer::arm() {
  timer_.expires_at(start_ + tick_ * period_);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    // Cancelling ends the chain, since nothing arms the timer again.
    if (ec) return;
    onTick_();
    // With a 100 ms period, tick 3 finishing at 570 ms gives 5 passed periods: tick 4 is dropped
    // and tick 5, already due, fires at once.
    tick_ = nextTick(tick_, (std::chrono::steady_clock::now() - start_) / period_);
    arm();
  });
}

std::int64_t nextTick(std::int64_t handled, std::int64_t passed) {
  return passed > handled ? passed : handled + 1;
}
