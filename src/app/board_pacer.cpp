/*
 * Decides whether a board change goes out now or waits on a single timer. A send that mayBroadcast
 * allows is reported to broadcasted, which sets how long the next must wait; a refused one arms
 * the timer.
 */
#include "app/board_pacer.h"

void BoardPacer::start(const ServerState&, boost::asio::any_io_executor executor, std::function<void()> sendPending,
                       double bytesPerSecond) {
  // A second start keeps the timer, and with it a broadcast already waiting.
  if (!timer_) timer_ = std::make_unique<boost::asio::steady_timer>(std::move(executor));
  sendPending_ = std::move(sendPending);
  bytesPerSecond_ = bytesPerSecond;
}

bool BoardPacer::mayBroadcast(const ServerState&, Clock::time_point now) {
  if (pending_) return false;
  if (!timer_ || now >= busyUntil_) return true;
  pending_ = true;
  timer_->expires_at(busyUntil_);
  timer_->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) sendPending_();
  });
  return false;
}

void BoardPacer::broadcasted(const ServerState&, Clock::time_point now, std::uint64_t cost) {
  // Cleared here and not when the timer fires, so changes made before the delayed send still join
  // it.
  pending_ = false;
  // At 500e6 bytes per second, 50,000,000 bytes take 100 ms, while 5,000,000 take 10 ms, under
  // MIN_PACED, and delay nothing.
  const std::chrono::duration<double> busy(static_cast<double>(cost) / bytesPerSecond_);
  busyUntil_ = busy < MIN_PACED ? now : now + std::chrono::duration_cast<Clock::duration>(busy);
}
