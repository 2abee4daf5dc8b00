/*
 * Wraps one TCP socket descriptor for tests that need control over source address, timing and the
 * split of writes. connectTo() parses numeric addresses, binds the source if one is given, and
 * connects within a time limit before handing over a blocking socket. Reads are bounded by a
 * deadline through poll, and sends by a socket timeout. One object owns the descriptor at a time,
 * and -1 marks that there is none.
 */
#include "support/raw_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Room for either address family; length is the part in use, which bind and connect must be told.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Tries IPv4, then IPv6. inet_pton accepts only numeric text, so a host name such as "localhost"
// gives false.
bool parseAddress(const std::string& text, unsigned short port, SocketAddress& out) {
  out = SocketAddress{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// A family other than IPv4 or IPv6 leaves the buffer zeroed and gives "".
std::string addressText(const sockaddr_storage& storage) {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
  } else if (storage.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Call it right after the failing call, before anything else can change errno.
std::error_code lastError() { return {errno, std::system_category()}; }

// Rounds up so that 0.3 ms left becomes a wait of 1 ms, not a busy loop of zero waits. A deadline
// already past gives 0, which makes poll look once and return.
int millisecondsUntil(RawSocket::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - RawSocket::Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A loopback connect normally completes at once, but a full accept backlog makes it wait
// for SYN retries for minutes; the non-blocking form keeps that within the timeout.
std::error_code connectWithin(int fd, const SocketAddress& to, std::chrono::milliseconds timeout) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0) {
    if (errno != EINPROGRESS) return lastError();
    const auto deadline = RawSocket::Clock::now() + timeout;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    // A signal restarts the wait with only the time that remains, so interruptions do not extend
    // the timeout.
    while ((ready = ::poll(&p, 1, millisecondsUntil(deadline))) < 0 && errno == EINTR) {}
    if (ready < 0) return lastError();
    if (ready == 0) return std::make_error_code(std::errc::timed_out);
    int soError = 0;
    socklen_t len = sizeof soError;
    // A socket also becomes writable when its connect fails; SO_ERROR holds the actual outcome.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) return {soError, std::system_category()};
  }
  // Back to blocking mode, which the send timeout relies on. The error returns above skip this,
  // and connectTo() then drops the socket.
  fcntl(fd, F_SETFL, flags);
  return {};
}

}  // namespace

RawSocket::RawSocket(int fd) : fd_(fd) {}

RawSocket::RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RawSocket::~RawSocket() { close(); }

RawSocket RawSocket::connectTo(const std::string& host, unsigned short port,
                               const std::string& sourceAddress, std::chrono::milliseconds timeout,
                               std::error_code& ec) {
  SocketAddress to;
  SocketAddress from;
  // An empty source address leaves the choice to the system; port 0 does the same for the source
  // port.
  if (!parseAddress(host, port, to) || (!sourceAddress.empty() && !parseAddress(sourceAddress, 0, from))) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  // Owned from here on, so each early return below closes the descriptor.
  RawSocket socket(::socket(to.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.isOpen()) {
    ec = lastError();
    return {};
  }
  if (!sourceAddress.empty() &&
      ::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&from.storage), from.length) != 0) {
    ec = lastError();
    return {};
  }
  if ((ec = connectWithin(socket.fd_, to, timeout))) return {};
  // Small test writes must leave at once, one segment each, so the server sees the splits
  // the test made.
  const int one = 1;
  setsockopt(socket.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  socket.setSendTimeout(timeout);
  ec = {};
  return socket;
}

// False may come after part of the bytes were sent. The send timeout applies to each call, so a
// slow but steady peer can make the whole take longer.
bool RawSocket::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns after the first bytes that arrive, without waiting for more. The socket is polled before
// the clock is checked, so data already there is delivered even when the deadline has passed. A
// reset or other hard error counts as Closed.
RawSocket::ReadResult RawSocket::readSome(std::string& appendTo, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno != EINTR) return ReadResult::Closed;
    if (ready > 0) {
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        appendTo.append(chunk, static_cast<std::size_t>(n));
        return ReadResult::Data;
      }
      if (n == 0) return ReadResult::Closed;
      // These errors mean that nothing could be read just now, so the loop tries again until the
      // deadline.
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return ReadResult::Closed;
    }
    if (Clock::now() >= deadline) return ReadResult::Timeout;
  }
}

void RawSocket::setSendTimeout(std::chrono::milliseconds timeout) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  // For example, 1500 ms is 1500000 microseconds, split into 1 second and 500000 microseconds.
  timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Ends only the sending side: the peer sees end of stream, while replies can still be read here.
void RawSocket::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void RawSocket::close() {
  // The member becomes -1 as the descriptor is closed, so a second call or the destructor does
  // nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string RawSocket::localAddress() const {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  // Gives "" when the call fails, as it does on a closed socket.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return {};
  return addressText(storage);
}

std::string RawSocket::peerAddress() const {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return {};
  return addressText(storage);
}
