#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "websocket/frame.h"

class StallSweep;

// Room inside a connection for the one wait it keeps pending on its socket, so that an
// idle connection holds no memory of the event loop's beyond the socket's own record.
// A wait that does not fit, or a second one at the same time, takes ordinary memory.
class WaitSlot {
 public:
  static constexpr std::size_t BYTES = 112;  // the wait takes 104 in a release build
  void* allocate(std::size_t bytes);
  void deallocate(void* p);

 private:
  alignas(std::max_align_t) unsigned char storage_[BYTES];
  bool used_ = false;
};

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

// One upgraded WebSocket connection.
//
// Sending never blocks and never hops to another thread: a send to a connection with
// nothing waiting writes straight to the socket from the calling thread; only what the
// kernel does not take is kept, and only then does the connection wait for the socket
// to become writable. Frames sent while bytes wait join them and leave in one gathered
// write. So a send is safe under the state and registry locks, and every connection
// sees its messages in the order they were sent.
//
// An idle connection holds no buffer, coroutine or timer: it waits for readability,
// reads into a per-thread scratch buffer and keeps only the bytes of an unfinished frame.
// The send guard orders everything that touches the socket, so no strand is needed.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static constexpr std::size_t MAX_MESSAGE_BYTES = 65536;
  // A connection has fallen too far behind when more than this many of its largest
  // messages wait (and at least MIN_QUEUE_BOUND bytes): a reader that keeps up always
  // gets the largest board, while a stalled one pins a few messages at most, and those
  // are shared with every other connection.
  static constexpr std::size_t QUEUED_MESSAGES_BOUND = 8;
  static constexpr std::size_t MIN_QUEUE_BOUND = 8 * 1024 * 1024;

  // The socket runs on the plain event loop: no strand, and an executor of a few bytes.
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

  Connection(Socket socket, StallSweep& sweep);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Any thread. Sends the frames of one message whole, or fails at once.
  std::error_code send(SharedFrames frames);

  // Any thread. Sends a close frame; no data message may follow it. The link stays open
  // for the peer's answer.
  std::error_code sendClose(SharedFrames frames);

  // Any thread. Closes the network link at once, without a close frame; a close frame
  // already on its way still goes out first.
  void closeLink();

  // Any thread. Closes the link once everything sent so far has gone out; a peer that
  // does not read is cut off by the stall sweep.
  void closeAfterFlush();

  // Starts reading. Pings and close frames are answered here; every complete data
  // message goes to onMessage, and onEnd is called once when reading stops.
  void startReading();

 protected:
  // A complete data message (text and binary alike); the view lasts for the call.
  // Returning false ends the connection.
  virtual bool onMessage(std::string_view payload) = 0;
  // Reading has stopped: the peer left, broke the protocol, or the link was closed.
  virtual void onEnd() = 0;

 private:
  friend class SendBatch;
  friend class StallSweep;

  enum class Writer : std::uint8_t {
    Idle,     // nothing waits
    Batched,  // a SendBatch on some thread will write what waits
    Armed,    // waiting for the socket to become writable
  };

  std::error_code enqueue(SharedFrames frames, bool isClose);
  // A SendBatch's turn: writes what it collected.
  void writeBatched();
  // The stall sweep's check: closes the link when bytes have waited without any progress
  // for `limit`. Returns true while bytes still wait.
  bool closeIfStalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit);
  void writeLocked();
  void armWriterLocked();
  void closeLocked(bool graceful);
  bool armReader();  // false when the link is closed
  void armReaderLocked();
  void onReadable(const boost::system::error_code& ec);
  // Handles the bytes read; false once reading must stop.
  bool consume(std::string_view input);
  void endReading();

  std::mutex sendGuard_;  // guards the socket and every field below but the reader's
  Socket socket_;
  StallSweep& sweep_;
  std::vector<SharedFrames> queue_;  // frames not yet written whole, oldest first
  std::size_t written_ = 0;          // bytes of queue_.front() already written
  std::size_t queuedBytes_ = 0;      // bytes in queue_ not yet written
  std::size_t largestMessage_ = 0;
  std::chrono::steady_clock::time_point lastProgress_{};
  Writer writer_ = Writer::Idle;
  bool closeQueued_ = false;  // a close frame is queued or gone: data sends fail
  bool finishing_ = false;    // close the link once the queue is drained
  bool linkClosed_ = false;
  bool watched_ = false;      // on the stall sweep's list

  // The reader's own state: only the one pending readability handler touches it.
  WaitSlot readWait_;
  FrameParser parser_{MAX_MESSAGE_BYTES};
  bool readingEnded_ = false;
};

// While one lives on a thread, the sends made on that thread only queue; when it ends,
// every connection it collected is written, `first` before the others, with one
// gathered write each. A handler that sends several messages to one connection, or the
// same broadcast to many, thus writes outside every lock, and a joiner hears its own
// answer before the crowd does. Nested batches join the outermost one.
class SendBatch {
 public:
  explicit SendBatch(Connection* first = nullptr);
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  // The batch open on this thread, if any.
  static SendBatch* current();
  void add(std::shared_ptr<Connection> conn);

 private:
  SendBatch* outer_;
  Connection* first_;
  std::vector<std::shared_ptr<Connection>> pending_;
};

// Closes connections whose writes have made no progress for a while. Connections with
// bytes waiting put themselves on its list; one periodic check walks only that list, so
// an idle connection needs no timer of its own.
class StallSweep {
 public:
  explicit StallSweep(std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::chrono::milliseconds limit() const;
  void setLimit(std::chrono::milliseconds limit);
  // How often to sweep: often enough that a stalled peer goes within a tenth of a second
  // or a tenth of the limit past it, whichever is longer.
  std::chrono::milliseconds period() const;

  // Called by a connection, under its send guard, when bytes start to wait.
  void watch(std::weak_ptr<Connection> conn);
  // One pass: every watched connection that is stalled is closed; the ones that no
  // longer have bytes waiting leave the list. Returns how many are still watched.
  std::size_t sweep(std::chrono::steady_clock::time_point now);

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Connection>> watched_;
  std::atomic<std::chrono::milliseconds::rep> limitMs_;
};
