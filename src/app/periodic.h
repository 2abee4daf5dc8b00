#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

// Calls onTick once per period on the event loop, on a fixed grid counted from start():
// the time a tick takes does not shift the grid, and ticks that fall due while one is
// handled are not queued: at most one waits, the others are dropped.
class PeriodicTimer {
 public:
  PeriodicTimer(boost::asio::any_io_executor executor, std::chrono::nanoseconds period,
                std::function<void()> onTick);

  void start();
  void stop();  // from the timer's own thread or once the event loop has stopped

 private:
  void arm();

  boost::asio::steady_timer timer_;
  std::chrono::nanoseconds period_;
  std::function<void()> onTick_;
  std::chrono::steady_clock::time_point start_{};
  std::int64_t tick_ = 1;
};

// The grid's next tick after tick `handled` was handled and `passed` whole periods have
// gone by since the start: the latest tick already due waits, earlier ones are dropped.
std::int64_t nextTick(std::int64_t handled, std::int64_t passed);
