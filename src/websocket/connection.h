#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Bytes of one or more complete frames, shared by every queue they are put on: a
// broadcast is encoded once and the same buffer goes to every connection.
using SharedFrames = std::shared_ptr<const std::string>;

SharedFrames makeSharedFrames(std::string frames);

enum class SendError {
  LinkClosed = 1,  // the network link is closed
  CloseSent,       // a close frame has gone out; no data message may follow
  QueueFull,       // the peer is not reading: too much is queued already
};
const std::error_category& sendErrorCategory();
std::error_code make_error_code(SendError e);

template <>
struct std::is_error_code_enum<SendError> : std::true_type {};

// One upgraded WebSocket connection. Its socket lives on a strand; the read loop and the
// writer run there. Sending never blocks: it appends whole frames to the outgoing queue
// under the send guard and wakes the writer, so it is safe under the state and registry
// locks, and every connection sees messages in the order they were queued.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static constexpr std::size_t MAX_QUEUED_BYTES = 8 * 1024 * 1024;
  static constexpr std::size_t MAX_MESSAGE_BYTES = 65536;

  // `socket` must use a strand executor.
  explicit Connection(boost::asio::ip::tcp::socket socket);
  ~Connection();

  // Any thread. Queues the frames of one message whole.
  std::error_code send(SharedFrames frames);

  // Any thread. Closes the network link at once, without a close frame.
  void closeLink();

  // On the strand. Starts the writer, then reads until the link fails, the peer closes,
  // or a protocol violation; calls onMessage for every complete data message (text and
  // binary alike) and stops when it returns false. Pings and close frames are answered
  // here. The payload view is valid only during the call.
  boost::asio::awaitable<void> readLoop(std::function<bool(std::string_view)> onMessage);

  // On the strand. Lets the writer drain what is queued, then closes the link; a peer
  // that does not read is cut off by the writer's progress bound.
  void closeAfterFlush();

  // The writer gives up on a peer that accepts no byte for this long.
  static void setWriteStallLimitForTests(std::chrono::milliseconds limit);

 private:
  boost::asio::awaitable<void> writer();
  void wakeWriterLocked();
  // Queues whole frames; a close frame makes every later send fail.
  std::error_code enqueue(SharedFrames frames, bool isClose);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer writeDeadline_;

  std::mutex sendGuard_;  // guards the fields below
  std::vector<SharedFrames> queue_;
  std::size_t queuedBytes_ = 0;
  bool writerIdle_ = false;
  bool closeQueued_ = false;   // a close frame is queued or gone: data sends fail
  bool finishing_ = false;     // close the link once the queue is drained
  std::atomic<bool> linkClosed_{false};
};
