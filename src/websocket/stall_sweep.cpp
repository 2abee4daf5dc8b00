/*
 * Sweeping takes the whole list out under mu_, checks it with the mutex free, then puts back the
 * connections that still wait, beside those added meanwhile. The limit is atomic, so reading or
 * changing it takes no lock.
 */
#include "websocket/stall_sweep.h"

#include <algorithm>
#include <iterator>

#include "websocket/connection.h"

StallSweep::StallSweep(std::chrono::milliseconds limit) : limitMs_(limit.count()) {}

std::chrono::milliseconds StallSweep::limit() const { return std::chrono::milliseconds(limitMs_.load()); }

void StallSweep::setLimit(std::chrono::milliseconds limit) { limitMs_ = limit.count(); }

std::chrono::milliseconds StallSweep::period() const {
  // The default limit of 10 s gives 1 s; a limit of 500 ms gives 50 ms, raised to 100 ms.
  return std::clamp(limit() / 10, std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
}

void StallSweep::watch(std::weak_ptr<Connection> conn) {
  std::lock_guard lock(mu_);
  watched_.push_back(std::move(conn));
}

std::size_t StallSweep::closeStalled(std::chrono::steady_clock::time_point now) {
  std::vector<std::weak_ptr<Connection>> checking;
  {
    std::lock_guard lock(mu_);
    checking.swap(watched_);
  }
  const auto limitNow = limit();
  std::vector<std::weak_ptr<Connection>> still;
  for (auto& weak : checking) {
    auto conn = weak.lock();
    // mu_ is free here, so watch() cannot deadlock against this check.
    if (conn && conn->closeIfStalled(now, limitNow)) still.push_back(std::move(weak));
  }
  std::lock_guard lock(mu_);
  watched_.insert(watched_.end(), std::make_move_iterator(still.begin()),
                  std::make_move_iterator(still.end()));
  return watched_.size();
}
