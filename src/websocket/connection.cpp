#include "websocket/connection.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <cerrno>
#include <new>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Frames of one gathered write at most; more wait for the next.
constexpr std::size_t WRITE_BATCH_FRAMES = 64;
// Reads taken in one turn before the connection waits again and lets others run.
constexpr int READS_PER_TURN = 4;

thread_local SendBatch* openBatch = nullptr;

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

std::array<char, 65536>& scratchBuffer() {
  thread_local std::array<char, 65536> scratch;
  return scratch;
}

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Hands a wait's memory out of a WaitSlot.
template <class T>
class WaitSlotAllocator {
 public:
  using value_type = T;
  explicit WaitSlotAllocator(WaitSlot& slot) : slot_(&slot) {}
  template <class U>
  WaitSlotAllocator(const WaitSlotAllocator<U>& other) : slot_(other.slot()) {}
  T* allocate(std::size_t n) { return static_cast<T*>(slot_->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) { slot_->deallocate(p); }
  WaitSlot* slot() const { return slot_; }
  template <class U>
  bool operator==(const WaitSlotAllocator<U>& other) const { return slot_ == other.slot(); }

 private:
  WaitSlot* slot_;
};

}  // namespace

const std::error_category& sendErrorCategory() {
  static const SendErrorCategory category;
  return category;
}

std::error_code make_error_code(SendError e) { return {static_cast<int>(e), sendErrorCategory()}; }

SharedFrames makeSharedFrames(std::string frames) {
  return std::make_shared<const std::string>(std::move(frames));
}

Connection::Connection(Socket socket, StallSweep& sweep)
    : socket_(std::move(socket)), sweep_(sweep) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

Connection::~Connection() = default;

void* WaitSlot::allocate(std::size_t bytes) {
  if (used_ || bytes > BYTES) return ::operator new(bytes);
  used_ = true;
  return storage_;
}

void WaitSlot::deallocate(void* p) {
  if (p == storage_) {
    used_ = false;
  } else {
    ::operator delete(p);
  }
}

std::error_code Connection::send(SharedFrames frames) { return enqueue(std::move(frames), false); }

std::error_code Connection::sendClose(SharedFrames frames) { return enqueue(std::move(frames), true); }

std::error_code Connection::enqueue(SharedFrames frames, bool isClose) {
  std::lock_guard guard(sendGuard_);
  if (linkClosed_) return SendError::LinkClosed;
  if (closeQueued_) return SendError::CloseSent;
  const std::size_t size = frames->size();
  largestMessage_ = std::max(largestMessage_, size);
  const std::size_t bound = std::max(MIN_QUEUE_BOUND, QUEUED_MESSAGES_BOUND * largestMessage_);
  if (queuedBytes_ + size > bound) return SendError::QueueFull;
  closeQueued_ = isClose;
  queue_.push_back(std::move(frames));
  queuedBytes_ += size;
  if (writer_ != Writer::Idle) return {};  // joins the bytes that wait
  if (SendBatch* batch = SendBatch::current()) {
    writer_ = Writer::Batched;
    batch->add(shared_from_this());
    return {};
  }
  writeLocked();
  return {};
}

void Connection::writeBatched() {
  std::lock_guard guard(sendGuard_);
  if (writer_ == Writer::Batched) writeLocked();
}

// Writes what the kernel takes now; arms the writer for the rest. A link that fails is
// closed here, and the sends that follow fail; the reader learns of it from the socket.
void Connection::writeLocked() {
  writer_ = Writer::Idle;
  const int fd = socket_.native_handle();
  while (!queue_.empty() && !linkClosed_) {
    std::array<iovec, WRITE_BATCH_FRAMES> iov;
    std::size_t count = 0;
    for (; count < queue_.size() && count < iov.size(); ++count) {
      const std::string& frames = *queue_[count];
      const std::size_t skip = count == 0 ? written_ : 0;
      iov[count] = {const_cast<char*>(frames.data()) + skip, frames.size() - skip};
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) {
        armWriterLocked();
        return;
      }
      closeLocked(false);
      return;
    }
    auto left = static_cast<std::size_t>(n);
    queuedBytes_ -= left;
    std::size_t done = 0;
    while (done < queue_.size() && left >= queue_[done]->size() - written_) {
      left -= queue_[done]->size() - written_;
      written_ = 0;
      ++done;
    }
    written_ += left;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
    // Progress counts only while bytes wait: the stall sweep looks at nothing else.
    if (!queue_.empty()) lastProgress_ = std::chrono::steady_clock::now();
  }
  // A drained queue gives its room back: an idle connection keeps none.
  if (queue_.empty()) std::vector<SharedFrames>().swap(queue_);
  if (finishing_ && !linkClosed_) closeLocked(true);
}

void Connection::armWriterLocked() {
  writer_ = Writer::Armed;
  if (!watched_) {
    watched_ = true;
    lastProgress_ = std::chrono::steady_clock::now();
    sweep_.watch(weak_from_this());
  }
  socket_.async_wait(Socket::wait_write,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       std::lock_guard guard(self->sendGuard_);
                       if (!ec && self->writer_ == Writer::Armed) self->writeLocked();
                     });
}

bool Connection::closeIfStalled(std::chrono::steady_clock::time_point now,
                                std::chrono::milliseconds limit) {
  std::lock_guard guard(sendGuard_);
  if (linkClosed_ || queue_.empty()) {
    watched_ = false;
    return false;
  }
  if (writer_ == Writer::Armed && now - lastProgress_ >= limit) {
    closeLocked(false);
    watched_ = false;
    return false;
  }
  return true;
}

void Connection::closeLocked(bool graceful) {
  linkClosed_ = true;
  boost::system::error_code ignored;
  if (graceful) socket_.shutdown(Socket::shutdown_both, ignored);
  // Closing cancels the pending waits: the reader ends and reports it.
  socket_.close(ignored);
  queue_.clear();
  queue_.shrink_to_fit();
  queuedBytes_ = 0;
  written_ = 0;
  writer_ = Writer::Idle;
}

void Connection::closeLink() {
  std::lock_guard guard(sendGuard_);
  if (linkClosed_) return;
  // A close frame still waiting goes out first: the last write closes the link.
  if (closeQueued_ && !queue_.empty()) {
    finishing_ = true;
    return;
  }
  closeLocked(false);
}

void Connection::closeAfterFlush() {
  std::lock_guard guard(sendGuard_);
  if (linkClosed_) return;
  finishing_ = true;
  if (queue_.empty()) closeLocked(true);
}

void Connection::startReading() {
  if (!armReader()) endReading();
}

// The reader's end runs outside the send guard: the departure sends and closes.
bool Connection::armReader() {
  std::lock_guard guard(sendGuard_);
  if (linkClosed_) return false;
  armReaderLocked();
  return true;
}

void Connection::armReaderLocked() {
  socket_.async_wait(Socket::wait_read,
                     asio::bind_allocator(WaitSlotAllocator<void>(readWait_),
                                          [self = shared_from_this()](const boost::system::error_code& ec) {
                                            self->onReadable(ec);
                                          }));
}

void Connection::onReadable(const boost::system::error_code& ec) {
  if (ec) return endReading();
  auto& scratch = scratchBuffer();
  for (int turn = 0; turn < READS_PER_TURN; ++turn) {
    ssize_t n = 0;
    {
      std::lock_guard guard(sendGuard_);
      if (!linkClosed_) n = ::recv(socket_.native_handle(), scratch.data(), scratch.size(), MSG_DONTWAIT);
    }
    if (n == 0) return endReading();  // the peer left, or the link was closed here
    if (n < 0) {
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) break;
      return endReading();
    }
    if (!consume(std::string_view(scratch.data(), static_cast<std::size_t>(n)))) return endReading();
    if (static_cast<std::size_t>(n) < scratch.size()) break;
  }
  if (!armReader()) endReading();
}

bool Connection::consume(std::string_view input) {
  while (auto event = parser_.next(input)) {
    switch (event->kind) {
      case FrameEvent::Kind::Message:
        if (!onMessage(event->payload)) return false;
        break;
      case FrameEvent::Kind::Ping: {
        std::string pong;
        appendFrame(pong, Opcode::Pong, true, event->payload);
        if (enqueue(makeSharedFrames(std::move(pong)), false)) return false;
        break;
      }
      case FrameEvent::Kind::Pong:
        break;
      case FrameEvent::Kind::Close:
        enqueue(makeSharedFrames(closeFrame(event->code, {})), true);
        return false;
      case FrameEvent::Kind::Violation:
        enqueue(makeSharedFrames(closeFrame(event->code, event->reason)), true);
        return false;
    }
  }
  return true;
}

void Connection::endReading() {
  if (readingEnded_) return;
  readingEnded_ = true;
  onEnd();
}

SendBatch::SendBatch(Connection* first) : outer_(openBatch), first_(first) {
  if (!outer_) openBatch = this;
}

SendBatch::~SendBatch() {
  if (outer_) return;
  openBatch = nullptr;
  if (first_) first_->writeBatched();
  for (const auto& conn : pending_)
    if (conn.get() != first_) conn->writeBatched();
}

SendBatch* SendBatch::current() { return openBatch; }

void SendBatch::add(std::shared_ptr<Connection> conn) { pending_.push_back(std::move(conn)); }

StallSweep::StallSweep(std::chrono::milliseconds limit) : limitMs_(limit.count()) {}

std::chrono::milliseconds StallSweep::limit() const { return std::chrono::milliseconds(limitMs_.load()); }

void StallSweep::setLimit(std::chrono::milliseconds limit) { limitMs_ = limit.count(); }

std::chrono::milliseconds StallSweep::period() const {
  return std::clamp(limit() / 10, std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
}

void StallSweep::watch(std::weak_ptr<Connection> conn) {
  std::lock_guard lock(mu_);
  watched_.push_back(std::move(conn));
}

std::size_t StallSweep::sweep(std::chrono::steady_clock::time_point now) {
  std::vector<std::weak_ptr<Connection>> checking;
  {
    std::lock_guard lock(mu_);
    checking.swap(watched_);
  }
  const auto limitNow = limit();
  std::vector<std::weak_ptr<Connection>> still;
  for (auto& weak : checking) {
    auto conn = weak.lock();
    if (conn && conn->closeIfStalled(now, limitNow)) still.push_back(std::move(weak));
  }
  std::lock_guard lock(mu_);
  watched_.insert(watched_.end(), std::make_move_iterator(still.begin()),
                  std::make_move_iterator(still.end()));
  return watched_.size();
}
