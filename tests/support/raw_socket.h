#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

// A blocking TCP socket for tests, owning its descriptor. Every wait is bounded by a
// deadline or a send timeout, so a silent or stalled peer fails a test instead of hanging it.
class RawSocket {
 public:
  using Clock = std::chrono::steady_clock;

  enum class ReadResult { Data, Timeout, Closed };

  RawSocket() = default;
  // Adopts an open descriptor, e.g. one returned by accept().
  explicit RawSocket(int fd);
  RawSocket(RawSocket&& other) noexcept;
  RawSocket& operator=(RawSocket&& other) noexcept;
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  ~RawSocket();

  // Connects to a numeric IPv4 or IPv6 address. A non-empty `sourceAddress` is bound as the
  // local side first, so a test can appear as any 127.x.y.z. Sends block at most `timeout`.
  static RawSocket connectTo(const std::string& host, unsigned short port,
                             const std::string& sourceAddress, std::chrono::milliseconds timeout,
                             std::error_code& ec);

  // Writes every byte (no SIGPIPE on a closed peer). False when the peer is gone or the
  // send timeout ran out.
  bool sendAll(std::string_view bytes);
  // Waits until `deadline` for bytes and appends what one recv() returns. A reset counts
  // as Closed, like an orderly end of stream.
  ReadResult readSome(std::string& appendTo, Clock::time_point deadline);
  void setSendTimeout(std::chrono::milliseconds timeout);
  void shutdownWrite();
  void close();

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  std::string localAddress() const;
  std::string peerAddress() const;

 private:
  int fd_ = -1;
};
