#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "app/periodic.h"

namespace {

TEST(PeriodicTimer, RunsOnTheEventLoopAndDropsWhatItMisses) {
  using namespace std::chrono;
  // Each tick takes 2.5 periods: of the ticks due meanwhile one waits, the rest drop.
  boost::asio::io_context io;
  std::vector<steady_clock::time_point> at;
  PeriodicTimer timer(io.get_executor(), milliseconds(40), [&] {
    at.push_back(steady_clock::now());
    std::this_thread::sleep_for(milliseconds(100));
  });
  const auto start = steady_clock::now();
  timer.start();
  io.run_for(milliseconds(630));
  timer.stop();
  // Handled at about 40, 140, 240, ... ms: every 100 ms, not every 40.
  ASSERT_GE(at.size(), 4u);
  EXPECT_LE(at.size(), 7u);
  EXPECT_LT(at[0] - start, milliseconds(90));
}

}  // namespace
