#include "websocket/connection.h"

#include <algorithm>
#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <cerrno>

#include "websocket/deflate.h"
#include "websocket/send_batch.h"
#include "websocket/stall_sweep.h"

namespace asio = boost::asio;

namespace {

// Frames of one gathered write at most; more wait for the next.
constexpr std::size_t WRITE_BATCH_FRAMES = 64;
// Gathered writes in one turn at most: a reader that takes bytes as fast as they come
// does not keep the send guard, which a broadcast under the state lock may be waiting
// for; the rest is written on the next turn of the event loop.
constexpr int WRITES_PER_TURN = 4;
// Reads taken in one turn before the connection waits again and lets others run.
constexpr int READS_PER_TURN = 4;

std::array<char, 65536>& scratchBuffer() {
  thread_local std::array<char, 65536> scratch;
  return scratch;
}

constexpr std::uint16_t PROTOCOL_ERROR = 1002;
constexpr std::uint16_t MESSAGE_TOO_BIG = 1009;

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

Connection::Connection(Socket socket, StallSweep& stalls, SendCounters& counters, bool compression)
    : socket_(std::move(socket)),
      stalls_(stalls),
      counters_(counters),
      compression_(compression),
      parser_(MAX_MESSAGE_BYTES, compression) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &NOTSENT_LOWAT_BYTES,
               sizeof NOTSENT_LOWAT_BYTES);
}

Connection::~Connection() = default;

ssize_t Connection::writeVector(const iovec* iov, std::size_t count) {
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = count;
  return ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::error_code Connection::send(SharedFrames frames, SendKind kind) {
  const std::size_t size = frames->size();
  std::error_code ec = enqueue(std::move(frames), kind);
  if (!ec) counters_.countSent(kind, 1, size);
  return ec;
}

std::error_code Connection::sendUncounted(SharedFrames frames, SendKind kind) {
  return enqueue(std::move(frames), kind);
}

std::error_code Connection::sendText(std::string_view json, SendKind kind) {
  if (!compression_ || json.size() < COMPRESS_MIN_BYTES) return send(makeSharedFrames(plainMessageFrames(json)), kind);
  counters_.messagesCompressed.add();
  return send(makeSharedFrames(compressedMessageFrames(deflateMessage(json))), kind);
}

std::error_code Connection::sendClose(SharedFrames frames) { return enqueue(std::move(frames), SendKind::Close); }

std::error_code Connection::enqueue(SharedFrames frames, SendKind kind) {
  Guard guard(sendGuard_);
  if (linkClosed_) return SendError::LinkClosed;
  if (closeQueued_) return SendError::CloseSent;
  const std::size_t size = frames->size();
  largestMessage_ = std::max(largestMessage_, size);
  const std::size_t bound = std::max(MIN_QUEUE_BOUND, QUEUED_MESSAGES_BOUND * largestMessage_);
  if (queue_.cost() + size + SendQueue::ENTRY_COST > bound) {
    shutLink(guard, false);
    counters_.cutQueueBound.add();
    return SendError::QueueFull;
  }
  closeQueued_ = kind == SendKind::Close;
  if (queue_.push(std::move(frames), kind)) counters_.boardsReplaced.add();
  if (writer_ != Writer::Idle) return {};  // joins the bytes that wait
  if (SendBatch* batch = SendBatch::current()) {
    writer_ = Writer::Batched;
    batch->add(shared_from_this());
    return {};
  }
  write(guard);
  return {};
}

void Connection::writeBatched() {
  Guard guard(sendGuard_);
  if (writer_ == Writer::Batched) write(guard);
}

// Writes what the kernel takes now; waits for writability for the rest. A link that
// fails is shut here, and the sends that follow fail; the reader learns of it from the
// socket.
void Connection::write(const Guard& guard) {
  writer_ = Writer::Idle;
  bool progressed = false;
  for (int turn = 0; !queue_.empty() && !linkClosed_; ++turn) {
    if (turn == WRITES_PER_TURN) return yieldTurn(guard);
    std::array<iovec, WRITE_BATCH_FRAMES> iov;
    const ssize_t n = writeVector(iov.data(), queue_.gather(iov));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) return await(guard, progressed);
      return shutLink(guard, false);
    }
    queue_.consume(static_cast<std::size_t>(n));
    if (n > 0) progressed = true;
  }
  waiting_ = false;
  if (finishing_ && !linkClosed_) shutLink(guard, true);
}

void Connection::await(const Guard&, bool progressed) {
  writer_ = Writer::Armed;
  // The clock is read only when bytes are left: the stall sweep looks at nothing else.
  if (progressed || !waiting_) lastProgress_ = std::chrono::steady_clock::now();
  waiting_ = true;
  if (!watched_) {
    watched_ = true;
    stalls_.watch(weak_from_this());
  }
  socket_.async_wait(Socket::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
    Guard guard(self->sendGuard_);
    if (!ec && self->writer_ == Writer::Armed) self->write(guard);
  });
}

void Connection::yieldTurn(const Guard&) {
  writer_ = Writer::Armed;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    Guard guard(self->sendGuard_);
    if (self->writer_ == Writer::Armed) self->write(guard);
  });
}

bool Connection::closeIfStalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit) {
  Guard guard(sendGuard_);
  if (linkClosed_ || !waiting_) {
    watched_ = false;
    return false;
  }
  if (writer_ == Writer::Armed && now - lastProgress_ >= limit) {
    shutLink(guard, false);
    counters_.cutStalled.add();
    watched_ = false;
    return false;
  }
  return true;
}

void Connection::shutLink(const Guard&, bool graceful) {
  linkClosed_ = true;
  boost::system::error_code ignored;
  if (graceful) socket_.shutdown(Socket::shutdown_both, ignored);
  // Closing cancels the pending waits: the reader ends and reports it.
  socket_.close(ignored);
  queue_.clear();
  writer_ = Writer::Idle;
  waiting_ = false;
}

void Connection::closeNow() {
  Guard guard(sendGuard_);
  if (linkClosed_) return;
  // A close frame still waiting goes out first: the last write shuts the link.
  if (closeQueued_ && !queue_.empty()) {
    finishing_ = true;
    return;
  }
  shutLink(guard, false);
}

void Connection::closeWhenFlushed() {
  Guard guard(sendGuard_);
  if (linkClosed_) return;
  finishing_ = true;
  if (queue_.empty()) shutLink(guard, true);
}

void Connection::startReading() {
  if (!armReader()) reportEnd();
}

// The reader's end is reported outside the send guard: the departure sends and closes.
bool Connection::armReader() {
  Guard guard(sendGuard_);
  if (linkClosed_) return false;
  armReader(guard);
  return true;
}

void Connection::armReader(const Guard&) {
  socket_.async_wait(Socket::wait_read,
                     asio::bind_allocator(WaitSlotAllocator<void>(readWait_),
                                          [self = shared_from_this()](const boost::system::error_code& ec) {
                                            self->onReadable(ec);
                                          }));
}

void Connection::onReadable(const boost::system::error_code& ec) {
  if (ec) return reportEnd();
  auto& scratch = scratchBuffer();
  for (int turn = 0; turn < READS_PER_TURN; ++turn) {
    ssize_t n = 0;
    {
      Guard guard(sendGuard_);
      if (!linkClosed_) n = ::recv(socket_.native_handle(), scratch.data(), scratch.size(), MSG_DONTWAIT);
    }
    if (n == 0) return reportEnd();  // the peer left, or the link was shut here
    if (n < 0) {
      if (errno == EINTR) continue;
      if (wouldBlock(errno)) break;
      return reportEnd();
    }
    if (!consume(std::string_view(scratch.data(), static_cast<std::size_t>(n)))) return reportEnd();
    if (static_cast<std::size_t>(n) < scratch.size()) break;
  }
  if (!armReader()) reportEnd();
}

bool Connection::consume(std::string_view input) {
  while (auto event = parser_.next(input)) {
    switch (event->kind) {
      case FrameEvent::Kind::Message:
        if (!deliver(*event)) return false;
        break;
      case FrameEvent::Kind::Ping: {
        std::string pong;
        appendFrame(pong, Opcode::Pong, true, event->payload);
        if (enqueue(makeSharedFrames(std::move(pong)), SendKind::Pong)) return false;
        break;
      }
      case FrameEvent::Kind::Pong:
        break;
      case FrameEvent::Kind::Close:
        enqueue(makeSharedFrames(closeFrame(event->code, {})), SendKind::Close);
        return false;
      case FrameEvent::Kind::Violation:
        enqueue(makeSharedFrames(closeFrame(event->code, event->reason)), SendKind::Close);
        return false;
    }
  }
  return true;
}

bool Connection::deliver(const FrameEvent& message) {
  if (!message.compressed) return onMessage(message.payload);
  // Every message is inflated on its own (client_no_context_takeover): no window is kept.
  thread_local std::string inflated;
  switch (inflateMessage(message.payload, MAX_MESSAGE_BYTES, inflated)) {
    case InflateOutcome::Done:
      return onMessage(inflated);
    case InflateOutcome::TooBig:
      enqueue(makeSharedFrames(closeFrame(MESSAGE_TOO_BIG, "message too big")), SendKind::Close);
      return false;
    case InflateOutcome::Corrupt:
      // The extension's framing is broken, as a bad frame header is: a protocol error.
      enqueue(makeSharedFrames(closeFrame(PROTOCOL_ERROR, "invalid compressed data")), SendKind::Close);
      return false;
  }
  return false;
}

void Connection::reportEnd() {
  if (readingEnded_) return;
  readingEnded_ = true;
  onEnd();
}
