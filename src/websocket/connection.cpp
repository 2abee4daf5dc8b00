#include "websocket/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <span>

#include "websocket/frame.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t KEPT_BATCH_CAPACITY = 16;
std::atomic<std::chrono::milliseconds::rep> writeStallLimitMs{10'000};

class SendErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "send"; }
  std::string message(int e) const override {
    switch (static_cast<SendError>(e)) {
      case SendError::LinkClosed: return "use of closed network connection";
      case SendError::CloseSent: return "websocket: close sent";
      case SendError::QueueFull: return "send queue full: the peer is not reading";
    }
    return "send error";
  }
};

// Reached through a call after every resumption: a coroutine may resume on another
// thread, and a thread-local address must not be carried across a suspension.
[[gnu::noinline]] std::array<char, 65536>& scratchBuffer() {
  thread_local std::array<char, 65536> scratch;
  return scratch;
}

}  // namespace

const std::error_category& sendErrorCategory() {
  static const SendErrorCategory category;
  return category;
}

std::error_code make_error_code(SendError e) { return {static_cast<int>(e), sendErrorCategory()}; }

SharedFrames makeSharedFrames(std::string frames) {
  return std::make_shared<const std::string>(std::move(frames));
}

void Connection::setWriteStallLimitForTests(std::chrono::milliseconds limit) {
  writeStallLimitMs = limit.count();
}

Connection::Connection(tcp::socket socket)
    : socket_(std::move(socket)),
      wake_(socket_.get_executor()),
      writeDeadline_(socket_.get_executor()) {}

Connection::~Connection() = default;

std::error_code Connection::send(SharedFrames frames) { return enqueue(std::move(frames), false); }

std::error_code Connection::enqueue(SharedFrames frames, bool isClose) {
  std::lock_guard guard(sendGuard_);
  if (linkClosed_.load(std::memory_order_relaxed)) return SendError::LinkClosed;
  if (closeQueued_) return SendError::CloseSent;
  if (queuedBytes_ + frames->size() > MAX_QUEUED_BYTES) return SendError::QueueFull;
  closeQueued_ = isClose;
  queuedBytes_ += frames->size();
  queue_.push_back(std::move(frames));
  wakeWriterLocked();
  return {};
}

void Connection::wakeWriterLocked() {
  if (!writerIdle_) return;
  writerIdle_ = false;
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

void Connection::closeLink() {
  {
    std::lock_guard guard(sendGuard_);
    // A close frame already queued still goes out: the writer closes the link after it.
    if (closeQueued_ && !linkClosed_.load(std::memory_order_relaxed)) {
      finishing_ = true;
      wakeWriterLocked();
      return;
    }
  }
  linkClosed_.store(true);
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->socket_.close(ignored);
    self->wake_.cancel();
    self->writeDeadline_.cancel();
  });
}

void Connection::closeAfterFlush() {
  std::lock_guard guard(sendGuard_);
  finishing_ = true;
  wakeWriterLocked();
}

asio::awaitable<void> Connection::writer() {
  auto self = shared_from_this();
  std::vector<SharedFrames> batch;
  std::vector<asio::const_buffer> pending;
  for (;;) {
    std::size_t batchBytes = 0;
    bool done = false;
    {
      std::lock_guard guard(sendGuard_);
      if (queue_.empty()) {
        done = finishing_ || linkClosed_.load(std::memory_order_relaxed);
        writerIdle_ = !done;
      } else {
        batch.swap(queue_);
      }
    }
    if (done) break;
    if (batch.empty()) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(tuple_awaitable);
      continue;
    }

    pending.clear();
    for (const auto& frames : batch) {
      pending.emplace_back(frames->data(), frames->size());
      batchBytes += frames->size();
    }
    // Many queued frames leave in one gathered write; a peer that accepts nothing for
    // the stall limit is cut off.
    std::size_t first = 0;
    boost::system::error_code ec;
    while (first < pending.size()) {
      writeDeadline_.expires_after(std::chrono::milliseconds(writeStallLimitMs.load()));
      writeDeadline_.async_wait([this, self](boost::system::error_code e) {
        if (!e) {
          linkClosed_.store(true);
          boost::system::error_code ignored;
          socket_.close(ignored);
        }
      });
      const std::size_t count = std::min<std::size_t>(pending.size() - first, 64);
      auto [writeEc, n] = co_await socket_.async_write_some(
          std::span<const asio::const_buffer>(pending.data() + first, count), tuple_awaitable);
      writeDeadline_.cancel();
      if (writeEc) {
        ec = writeEc;
        break;
      }
      while (n > 0 && first < pending.size()) {
        const std::size_t take = std::min(n, pending[first].size());
        pending[first] += take;
        n -= take;
        if (pending[first].size() == 0) ++first;
      }
    }
    // An arrival storm can leave thousands of queued frames behind; an idle connection
    // should not keep the room for them.
    if (batch.capacity() > KEPT_BATCH_CAPACITY) {
      std::vector<SharedFrames>().swap(batch);
      std::vector<asio::const_buffer>().swap(pending);
    } else {
      batch.clear();
    }
    {
      std::lock_guard guard(sendGuard_);
      queuedBytes_ -= batchBytes;
      if (queue_.empty() && queue_.capacity() > KEPT_BATCH_CAPACITY) std::vector<SharedFrames>().swap(queue_);
    }
    if (ec) break;
  }
  linkClosed_.store(true);
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<void> Connection::readLoop(std::function<bool(std::string_view)> onMessage) {
  auto self = shared_from_this();
  asio::co_spawn(socket_.get_executor(), [self]() { return self->writer(); }, asio::detached);

  // An idle connection holds no read buffer: wait for readability, then read into a
  // per-thread scratch buffer; the parser keeps only the bytes of an unfinished frame.
  FrameParser parser(MAX_MESSAGE_BYTES);
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  if (ec) co_return;
  for (;;) {
    auto [waitEc] = co_await socket_.async_wait(tcp::socket::wait_read, tuple_awaitable);
    if (waitEc) co_return;
    auto& scratch = scratchBuffer();
    const std::size_t n = socket_.read_some(asio::buffer(scratch), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) co_return;
    std::string_view input(scratch.data(), n);
    while (auto event = parser.next(input)) {
      switch (event->kind) {
        case FrameEvent::Kind::Message:
          if (!onMessage(event->payload)) co_return;
          break;
        case FrameEvent::Kind::Ping: {
          std::string pong;
          appendFrame(pong, Opcode::Pong, true, event->payload);
          if (enqueue(makeSharedFrames(std::move(pong)), false)) co_return;
          break;
        }
        case FrameEvent::Kind::Pong:
          break;
        case FrameEvent::Kind::Close:
          enqueue(makeSharedFrames(closeFrame(event->code, {})), true);
          co_return;
        case FrameEvent::Kind::Violation:
          enqueue(makeSharedFrames(closeFrame(event->code, event->reason)), true);
          co_return;
      }
    }
  }
}
