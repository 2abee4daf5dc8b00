#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "http/socket_deadline.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void setBuffer(int fd, int option, int bytes) { ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes), 0); }

// Reads whatever the socket holds, without waiting; how many bytes.
std::size_t drain(tcp::socket& s) {
  std::vector<char> sink(64 * 1024);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(s.native_handle(), sink.data(), sink.size(), MSG_DONTWAIT);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

// The reader takes one gulp of what waits for it shortly after the deadline starts,
// then stops for good. The sender's kernel moves more bytes to it at once, and from
// then on none: the bound must run out `LIMIT` after that progress, not a whole
// period after the first look that saw it.
TEST(SocketDeadline, SendBoundCountsFromTheLastProgress) {
  constexpr auto LIMIT = 600ms;
  constexpr auto READ_AT = 250ms;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket reader(io);
  reader.open(tcp::v4());
  setBuffer(reader.native_handle(), SO_RCVBUF, 16 * 1024);
  reader.connect(acceptor.local_endpoint());
  tcp::socket sender = acceptor.accept();
  setBuffer(sender.native_handle(), SO_SNDBUF, 16 * 1024);
  // Fill everything between the two, the sender's queue and the reader's buffer: until
  // a pause for the kernel to move bytes on frees no room.
  const std::vector<char> block(4096, 'x');
  std::size_t queued = 0;
  for (bool took = true; took;) {
    took = false;
    for (ssize_t n; (n = ::send(sender.native_handle(), block.data(), block.size(), MSG_DONTWAIT)) > 0;) {
      queued += static_cast<std::size_t>(n);
      took = true;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(queued, 0u);

  SocketDeadline deadline(sender, LIMIT, SocketDeadline::Kind::SendProgress);
  const auto armed = Clock::now();
  Clock::time_point progress{}, cancelled{};
  asio::steady_timer readLater(io, READ_AT);
  readLater.async_wait([&](boost::system::error_code) {
    progress = Clock::now();
    EXPECT_GT(drain(reader), 0u);
  });
  // Nothing ever comes: only the deadline ends this wait.
  sender.async_wait(tcp::socket::wait_read, [&](boost::system::error_code) { cancelled = Clock::now(); });
  io.run_for(3 * LIMIT + 1s);

  ASSERT_NE(cancelled, Clock::time_point{}) << "the deadline never ran out";
  EXPECT_TRUE(deadline.expired());
  ASSERT_NE(progress, Clock::time_point{});
  const auto sinceProgress = cancelled - progress;
  EXPECT_GE(sinceProgress, LIMIT - 20ms) << "counted from when it was made: "
                                         << std::chrono::duration_cast<std::chrono::milliseconds>(cancelled - armed).count();
  EXPECT_LT(sinceProgress, LIMIT + LIMIT / 4) << "ran out "
                                              << std::chrono::duration_cast<std::chrono::milliseconds>(sinceProgress).count()
                                              << " ms after the last progress";
}

}  // namespace
