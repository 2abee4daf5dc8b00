#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

// Cancels the pending operations of a socket when time runs out, and leaves the socket
// open: beast::tcp_stream's timeouts close it, after which no response can follow.
// Lives on the stack of the coroutine that waits, on the socket's strand; disarmed when
// it goes.
class SocketDeadline {
 public:
  enum class Kind {
    Fixed,         // runs out `limit` after it was made
    // runs out once the peer has acknowledged none of our queued bytes for `limit`,
    // counted from the last time it was seen to (or from when it was made)
    SendProgress,
  };

  SocketDeadline(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds limit,
                 Kind kind = Kind::Fixed);
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // Whether it ran out (and cancelled what was pending).
  bool expired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
