#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class ServerState;

// Spaces the broadcasts of the board once sending one to everybody costs more than a
// server can put on the wire at once: the board grows with the players and goes to every
// one of them, so 10,000 players make 3.8 GB of one change. After a broadcast of `cost`
// plain bytes in all, the next waits until cost / rate seconds have passed; the changes
// made meanwhile leave together, as the board stands when the wait ends, and nothing
// is encoded or queued for the ones in between. A broadcast that takes less than
// MIN_PACED at that rate (under about 500 players) holds nothing back: small boards go
// out as they change.
//
// The caller holds the state lock for every call (the state is the proof), so the
// pacer needs no lock of its own, and the broadcast that ends a wait takes it too:
// boards still leave in the order of the changes.
class BoardPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double BYTES_PER_SECOND = 500e6;
  static constexpr std::chrono::milliseconds MIN_PACED{20};

  // Until this is called every board goes out at once. `sendPending` takes the state
  // lock and broadcasts the board as it stands.
  void start(const ServerState&, boost::asio::any_io_executor executor, std::function<void()> sendPending,
             double bytesPerSecond = BYTES_PER_SECOND);

  // A change wants the board broadcast. True: broadcast it now and report it through
  // broadcasted(). False: a broadcast is already due later and will carry this change.
  bool mayBroadcast(const ServerState&, Clock::time_point now);
  // The board went to every connection, `cost` plain bytes in all.
  void broadcasted(const ServerState&, Clock::time_point now, std::uint64_t cost);

 private:
  std::unique_ptr<boost::asio::steady_timer> timer_;
  std::function<void()> sendPending_;
  double bytesPerSecond_ = BYTES_PER_SECOND;
  Clock::time_point busyUntil_{};
  bool pending_ = false;
};
