#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class Connection;

// Closes connections whose writes have made no progress for a while. Connections with
// bytes waiting put themselves on its list; one periodic check walks only that list, so
// an idle connection needs no timer of its own.
class StallSweep {
 public:
  explicit StallSweep(std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::chrono::milliseconds limit() const;
  void setLimit(std::chrono::milliseconds limit);
  // How often to sweep: often enough that a stalled peer goes within a tenth of a second
  // or a tenth of the limit past it, whichever is longer.
  std::chrono::milliseconds period() const;

  // Called by a connection, under its send guard, when bytes start to wait.
  void watch(std::weak_ptr<Connection> conn);
  // Closes every watched connection whose wait has made no progress for the limit at
  // `now`; the ones that no longer have bytes waiting leave the list. Returns how many
  // are still watched.
  std::size_t closeStalled(std::chrono::steady_clock::time_point now);

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Connection>> watched_;
  std::atomic<std::chrono::milliseconds::rep> limitMs_;
};
