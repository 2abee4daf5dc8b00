// The send path of one connection against a real socket whose peer reads when the test
// says so, with writes that fail on demand: batches, waits, the stall clock, the bound.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "support/game_server.h"
#include "websocket/connection.h"
#include "websocket/send_batch.h"
#include "websocket/stall_sweep.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono;

// A batch's body must run to its end without returning to the event loop.
static_assert(BatchBody<decltype([] {})>);
static_assert(BatchBody<decltype([] { return 1; })>);
static_assert(!BatchBody<decltype([]() -> asio::awaitable<void> { co_return; })>);

class TestConnection final : public Connection {
 public:
  using Connection::Connection;
  std::atomic<int> ends{0};
  std::atomic<int> writes{0};         // calls of the system call, failed ones included
  std::atomic<int> failFrom{1 << 30};  // writes from this one on (1-based) fail with EAGAIN
  std::function<void()> onWrite;       // runs before each write
  std::function<void()> onRefused;     // runs after the kernel refuses a write

 protected:
  bool onMessage(std::string_view) override { return true; }
  void onEnd() override { ++ends; }
  ssize_t writeVector(const iovec* iov, std::size_t count) override {
    if (onWrite) onWrite();
    if (++writes >= failFrom) {
      errno = EAGAIN;
      return -1;
    }
    const ssize_t n = Connection::writeVector(iov, count);
    if (n < 0 && errno == EAGAIN && onRefused) {
      onRefused();
      errno = EAGAIN;
    }
    return n;
  }
};

// One connection on loopback with small buffers on both sides, so that a message of a
// megabyte waits in the connection's queue until the peer reads it. The event loop runs
// only once the test starts it.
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
    conn_ = std::make_shared<TestConnection>(std::move(socket), sweep_, counters_);
    conn_->startReading();
  }

  void TearDown() override {
    conn_->closeNow();
    work_.reset();
    io_.stop();
    if (loop_.joinable()) loop_.join();
    ::close(peer_);
  }

  void startLoop() {
    loop_ = std::thread([this] { io_.run(); });
  }

  // Reads exactly `bytes` from the peer's side.
  std::string peerReads(std::size_t bytes) {
    std::string got(bytes, '\0');
    for (std::size_t at = 0; at < bytes;) {
      const ssize_t n = ::recv(peer_, got.data() + at, bytes - at, 0);
      if (n <= 0) {
        ADD_FAILURE() << "the connection was cut after " << at << " bytes";
        return got.substr(0, at);
      }
      at += static_cast<std::size_t>(n);
    }
    return got;
  }

  // True when the peer sees the end of the stream (the link was shut) within a second.
  bool peerSeesEnd() {
    timeval limit{1, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(peer_, buf, sizeof buf, 0)) > 0) {
    }
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Reads until everything the connection has sent is in the kernel's hands (read, or
  // waiting on either side of the link): its own queue is then empty. Bytes the peer
  // holds but has not yet acknowledged are still in the sender's whole queue, so only its
  // unsent part is counted.
  std::size_t peerReadsUntilQueueDrained(std::size_t sent) {
    std::size_t read = 0;
    std::string buf(4096, '\0');
    for (;;) {
      int readable = 0, unsent = 0;
      ::ioctl(peer_, FIONREAD, &readable);
      ::ioctl(serverFd_, SIOCOUTQNSD, &unsent);
      if (read + static_cast<std::size_t>(readable + unsent) >= sent) return read;
      const ssize_t n = ::recv(peer_, buf.data(), buf.size(), 0);
      if (n <= 0) return read;
      read += static_cast<std::size_t>(n);
    }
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

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  StallSweep sweep_{seconds(10)};
  SendCounters counters_;
  std::shared_ptr<TestConnection> conn_;
  std::thread loop_;
  int peer_ = -1;
  int serverFd_ = -1;
};

SharedFrames frames(std::string text) { return makeSharedFrames(std::move(text)); }
SharedFrames megabyte() { return frames(std::string(1 << 20, 'x')); }

TEST_F(SendPathTest, SendsInABatchLeaveInOneWriteWhenItEnds) {
  SendBatch::run(nullptr, [&] {
    for (const char* m : {"one ", "two ", "three"}) EXPECT_FALSE(conn_->send(frames(m)));
    EXPECT_EQ(conn_->writes, 0) << "a send inside a batch only queues";
  });
  EXPECT_EQ(conn_->writes, 1);
  EXPECT_EQ(peerReads(13), "one two three");
}

// Writes of a change happen once the state lock is free: another thread can take it at
// the moment of every write.
TEST_F(SendPathTest, WritesOfAStateChangeHappenOutsideTheStateLock) {
  App app(gameConfig());
  std::vector<std::thread> probes;
  std::atomic<int> underLock{0};
  conn_->onWrite = [&] {
    auto taken = std::make_shared<std::atomic<bool>>(false);
    probes.emplace_back([&app, taken] { app.withState([&](ServerState&) { *taken = true; }); });
    const auto deadline = steady_clock::now() + milliseconds(500);
    while (!*taken && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
    if (!*taken) ++underLock;
  };
  app.withState([&](ServerState&) { EXPECT_FALSE(conn_->send(frames("board"))); });
  conn_->onWrite = nullptr;
  for (auto& t : probes) t.join();
  EXPECT_EQ(conn_->writes, 1);
  EXPECT_EQ(underLock, 0);
  EXPECT_EQ(peerReads(5), "board");
}

TEST_F(SendPathTest, WaitingBytesLeaveInOrderOnceTheSocketIsWritable) {
  conn_->failFrom = 1;
  EXPECT_FALSE(conn_->send(frames("first ")));
  EXPECT_EQ(conn_->writes, 1);
  conn_->failFrom = 1 << 30;
  EXPECT_FALSE(conn_->send(frames("second ")));  // joins the bytes that wait
  EXPECT_FALSE(conn_->send(frames("third")));
  EXPECT_EQ(conn_->writes, 1) << "nothing is written while the connection waits";
  startLoop();
  EXPECT_EQ(peerReads(18), "first second third");
  EXPECT_EQ(conn_->writes, 2) << "what waited leaves in one gathered write";
}

TEST_F(SendPathTest, AWaitWithoutProgressIsCutAtTheLimit) {
  conn_->failFrom = 1;
  startLoop();
  const auto before = steady_clock::now();
  ASSERT_FALSE(conn_->send(frames("stuck")));
  const auto after = steady_clock::now();
  EXPECT_EQ(sweep_.closeStalled(before + sweep_.limit() - milliseconds(1)), 1u);
  EXPECT_FALSE(conn_->send(frames("more"))) << "cut before the limit";
  EXPECT_EQ(counters_.cutStalled.value(), 0u);
  EXPECT_EQ(sweep_.closeStalled(after + sweep_.limit()), 0u);
  EXPECT_EQ(counters_.cutStalled.value(), 1u);
  EXPECT_EQ(sweep_.closeStalled(after + 2 * sweep_.limit()), 0u);
  EXPECT_EQ(counters_.cutStalled.value(), 1u) << "a cut is counted once";
  EXPECT_EQ(conn_->send(frames("late")), SendError::LinkClosed);
  EXPECT_EQ(counters_.cutQueueBound.value(), 0u);
  EXPECT_EQ(counters_.otherMessages.value(), 2u) << "only the sends that were taken count";
  EXPECT_EQ(counters_.otherBytes.value(), 9u);
  EXPECT_TRUE(peerSeesEnd());
  EXPECT_TRUE(eventually([&] { return conn_->ends == 1; }));
}

// A wait that begins after an earlier one drained is timed from its own beginning, not
// from the last progress of the earlier wait, whether or not a sweep ran in between.
TEST_F(SendPathTest, StallClockRestartsWhenANewWaitBegins) {
  startLoop();
  ASSERT_FALSE(conn_->send(megabyte()));
  const std::size_t read = peerReadsUntilQueueDrained(1 << 20);  // the wait ends, bytes still in the kernel
  std::this_thread::sleep_for(milliseconds(300));
  const std::size_t filler = fillKernelBuffers();
  const auto secondWait = steady_clock::now();
  ASSERT_FALSE(conn_->send(megabyte()));  // waits from its first write on
  sweep_.closeStalled(secondWait + sweep_.limit() - milliseconds(50));
  EXPECT_EQ(peerReads((1 << 20) - read + filler + (1 << 20)).size(), (1u << 21) - read + filler)
      << "cut while its wait was younger than the limit";
  EXPECT_EQ(conn_->ends, 0);
}

// The kernel signals writability once after a refused write. When that signal comes
// before the connection has begun to wait for it (the peer read at once), the bytes
// still leave: arming the wait looks at the socket's state, not only at later signals.
TEST_F(SendPathTest, AWritabilitySignalRightAfterARefusalIsNotMissed) {
  // The hook is set before the event loop runs and acts once, on the first refusal
  // after `primed`: the peer then takes everything the kernel holds.
  std::atomic<bool> primed{false};
  std::atomic<std::size_t> taken{0};
  conn_->onRefused = [&] {
    if (!primed.exchange(false)) return;
    std::string buf(65536, '\0');
    for (const auto end = steady_clock::now() + milliseconds(200); steady_clock::now() < end;) {
      const ssize_t n = ::recv(peer_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) taken += static_cast<std::size_t>(n);
      else std::this_thread::sleep_for(milliseconds(1));  // the event loop sees the signal meanwhile
    }
  };
  startLoop();
  ASSERT_FALSE(conn_->send(megabyte()));  // a first wait: the loop now watches writability
  peerReads(1 << 20);
  primed = true;
  ASSERT_FALSE(conn_->send(megabyte()));
  ASSERT_FALSE(primed) << "the kernel took the whole megabyte at once";
  timeval limit{3, 0};
  ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_EQ(peerReads((1 << 20) - taken).size(), (1u << 20) - taken) << "the rest never left the queue";
  EXPECT_EQ(conn_->ends, 0);
}

// Whoever sends, the send that finds the queue over its bound cuts the connection.
TEST_F(SendPathTest, AFullQueueCutsTheConnection) {
  conn_->failFrom = 1;
  startLoop();
  const SharedFrames big = megabyte();
  std::size_t accepted = 0;
  std::error_code ec;
  while (!(ec = conn_->send(big))) ++accepted;
  EXPECT_EQ(ec, SendError::QueueFull);
  EXPECT_EQ(accepted, Connection::MIN_QUEUE_BOUND / (big->size() + SendQueue::ENTRY_COST));
  EXPECT_EQ(conn_->send(frames("after")), SendError::LinkClosed);
  EXPECT_EQ(counters_.cutQueueBound.value(), 1u);
  EXPECT_EQ(counters_.cutStalled.value(), 0u);
  EXPECT_EQ(counters_.otherMessages.value(), accepted);
  EXPECT_TRUE(peerSeesEnd());
  EXPECT_TRUE(eventually([&] { return conn_->ends == 1; }));
}

}  // namespace
