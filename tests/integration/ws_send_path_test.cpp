// The send path of one connection against a real socket whose peer reads when the test
// says so: waits, the stall clock, and what a wait leaves behind.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "websocket/connection.h"
#include "websocket/stall_sweep.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono;

class TestConnection final : public Connection {
 public:
  using Connection::Connection;
  std::atomic<bool> ended{false};

 protected:
  bool onMessage(std::string_view) override { return true; }
  void onEnd() override { ended = true; }
};

// One connection on loopback with small buffers on both sides, so that a message of a
// megabyte waits in the connection's queue until the peer reads it.
class SendPathTest : public ::testing::Test {
 protected:
  static constexpr int BUFFER = 16 * 1024;

  void SetUp() override {
    tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    peer_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer_, 0);
    ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &BUFFER, sizeof BUFFER), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(acceptor.local_endpoint().port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    Connection::Socket socket(io_.get_executor());
    acceptor.accept(socket);
    ASSERT_EQ(::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &BUFFER, sizeof BUFFER), 0);
    serverFd_ = socket.native_handle();
    conn_ = std::make_shared<TestConnection>(std::move(socket), sweep_);
    conn_->startReading();
    loop_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    conn_->closeNow();
    work_.reset();
    io_.stop();
    loop_.join();
    ::close(peer_);
  }

  // Reads exactly `bytes` from the peer's side.
  void peerReads(std::size_t bytes) {
    std::string buf(64 * 1024, '\0');
    while (bytes > 0) {
      const ssize_t n = ::recv(peer_, buf.data(), std::min(bytes, buf.size()), 0);
      ASSERT_GT(n, 0) << "the connection was cut";
      bytes -= static_cast<std::size_t>(n);
    }
  }

  // Reads until everything the connection has sent is in the kernel's hands (read, or
  // waiting on either side of the link): its own queue is then empty.
  void peerReadsUntilQueueDrained(std::size_t sent) {
    std::size_t read = 0;
    std::string buf(4096, '\0');
    for (;;) {
      int readable = 0, unsent = 0;
      ::ioctl(peer_, FIONREAD, &readable);
      ::ioctl(serverFd_, SIOCOUTQ, &unsent);
      if (read + static_cast<std::size_t>(readable + unsent) >= sent) break;
      const ssize_t n = ::recv(peer_, buf.data(), buf.size(), 0);
      ASSERT_GT(n, 0);
      read += static_cast<std::size_t>(n);
    }
    alreadyRead_ = read;
  }

  // Fills the kernel's buffers behind the connection's back, so that its next write takes
  // nothing; returns the bytes written.
  std::size_t fillKernelBuffers() {
    std::string filler(4096, 'f');
    std::size_t total = 0;
    for (std::size_t size = filler.size(); size > 0; size /= 2) {
      ssize_t n;
      while ((n = ::send(serverFd_, filler.data(), size, MSG_DONTWAIT)) > 0) total += static_cast<std::size_t>(n);
    }
    return total;
  }

  std::size_t alreadyRead_ = 0;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  StallSweep sweep_{seconds(10)};
  std::shared_ptr<TestConnection> conn_;
  std::thread loop_;
  int peer_ = -1;
  int serverFd_ = -1;
};

SharedFrames megabyte() { return makeSharedFrames(std::string(1 << 20, 'x')); }

// A wait that begins after an earlier one drained is timed from its own beginning, not
// from the last progress of the earlier wait, whether or not a sweep ran in between.
TEST_F(SendPathTest, StallClockRestartsWhenANewWaitBegins) {
  ASSERT_FALSE(conn_->send(megabyte()));
  peerReadsUntilQueueDrained(1 << 20);  // the first wait ends with bytes still in the kernel
  std::this_thread::sleep_for(milliseconds(300));
  const std::size_t filler = fillKernelBuffers();
  const auto secondWait = steady_clock::now();
  ASSERT_FALSE(conn_->send(megabyte()));  // waits from its first write on
  sweep_.closeStalled(secondWait + sweep_.limit() - milliseconds(50));
  peerReads((1 << 20) - alreadyRead_ + filler + (1 << 20));  // still connected: every byte arrives
  EXPECT_FALSE(conn_->ended);

  // The same wait without progress for the whole limit is cut.
  ASSERT_FALSE(conn_->send(megabyte()));
  sweep_.closeStalled(steady_clock::now() + sweep_.limit() + milliseconds(50));
  EXPECT_EQ(conn_->send(megabyte()), SendError::LinkClosed);
}

}  // namespace
