#pragma once
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "websocket/frame.h"
#include "websocket/send_counters.h"
#include "websocket/send_error.h"
#include "websocket/send_queue.h"
#include "websocket/shared_frames.h"
#include "websocket/wait_slot.h"

class SendBatch;
class StallSweep;

// One upgraded WebSocket connection.
//
// Sending never blocks and never hops to another thread: a send to a connection with
// nothing waiting writes straight to the socket from the calling thread (at the end of
// the send batch running there, if one is); only what the kernel does not take is kept,
// and only then does the connection wait for the socket to become writable. Frames sent
// while bytes wait join them and leave in one gathered write. Every connection sees its
// messages in the order they were sent.
//
// A send that finds the queue over its bound cuts the connection: the peer is not
// reading. That is decided here and nowhere else; the sender only learns of it.
//
// Closing has one sequence, whichever side starts it. closeNow() and closeWhenFlushed()
// (or a queue over its bound, a failed write, the stall sweep) shut the link under the
// send guard: later sends fail with LinkClosed, and the reader's pending wait ends. The
// reader, on that end or on the peer's own close or fault, reports the end once through
// onEnd(), outside every lock of the connection's.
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
  // The kernel keeps at most about this much of a connection's data unsent (beyond what
  // is on its way to the peer): what a slow reader has not taken waits in our queue,
  // where a newer board replaces a stale one, instead of in the kernel, where it cannot.
  static constexpr int NOTSENT_LOWAT_BYTES = 128 * 1024;

  // The socket runs on the plain event loop: no strand, and an executor of a few bytes.
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

  // `counters` is told of every message sent and of every cut. `compression`: the peer
  // agreed permessage-deflate in the handshake.
  Connection(Socket socket, StallSweep& stalls, SendCounters& counters, bool compression = false);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Any thread. Sends the frames of one message whole, or fails at once. A board may be
  // replaced by a newer one before its first byte goes out (see SendQueue).
  std::error_code send(SharedFrames frames, SendKind kind = SendKind::Message);
  // The same, uncounted: for a broadcast, which counts all its recipients at once rather
  // than touching the shared counters once per connection.
  std::error_code sendUncounted(SharedFrames frames, SendKind kind);

  // Any thread. Sends `json` as one text message: compressed when the peer agreed
  // permessage-deflate and the message is long enough for that to pay, plain otherwise.
  std::error_code sendText(std::string_view json, SendKind kind = SendKind::Message);

  // Whether the peer agreed permessage-deflate; fixed for the connection's life.
  bool compresses() const { return compression_; }

  // Any thread. Sends a close frame; no data message may follow it. The link stays open
  // for the peer's answer.
  std::error_code sendClose(SharedFrames frames);

  // Any thread. Shuts the link at once; what waits is dropped, but a close frame already
  // on its way still goes out first.
  void closeNow();

  // Any thread. Shuts the link once everything sent so far has gone out; a peer that does
  // not read is cut off by the stall sweep.
  void closeWhenFlushed();

  // Starts reading. Pings and close frames are answered here; every complete data
  // message goes to onMessage, and onEnd is called once when reading stops.
  void startReading();

 protected:
  // A complete data message (text and binary alike); the view lasts for the call.
  // Returning false ends the connection.
  virtual bool onMessage(std::string_view payload) = 0;
  // Reading has stopped: the peer left, broke the protocol, or the link was shut.
  virtual void onEnd() = 0;
  // The send path's one system call: a non-blocking gathered write. Tests fail it.
  virtual ssize_t writeVector(const iovec* iov, std::size_t count);

 private:
  friend class SendBatch;
  friend class StallSweep;

  // Held for everything that touches the socket or the queue; the private methods that
  // take one need it held.
  using Guard = std::lock_guard<std::mutex>;

  enum class Writer : std::uint8_t {
    Idle,     // nothing waits
    Batched,  // the send batch of some thread will write what waits
    Armed,    // waiting for the socket to become writable, or for the next turn
  };

  std::error_code enqueue(SharedFrames frames, SendKind kind);
  // A send batch's end: writes what it collected.
  void writeBatched();
  // The stall sweep's check: shuts the link when bytes have waited without any progress
  // for `limit`. Returns true while bytes still wait.
  bool closeIfStalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds limit);
  void write(const Guard&);
  // Bytes are left after a write: wait for writability, timing the wait from now when it
  // has just begun or the write made progress.
  void await(const Guard&, bool progressed);
  // The socket still takes bytes, but others wait for the guard: write the rest on the
  // event loop's next turn.
  void yieldTurn(const Guard&);
  void shutLink(const Guard&, bool graceful);
  bool armReader();  // false when the link is shut
  void armReader(const Guard&);
  void onReadable(const boost::system::error_code& ec);
  // Handles the bytes read; false once reading must stop.
  bool consume(std::string_view input);
  // A complete data message as it came off the wire, inflated first when compressed.
  bool deliver(const FrameEvent& message);
  void reportEnd();

  std::mutex sendGuard_;
  Socket socket_;
  StallSweep& stalls_;
  SendCounters& counters_;
  SendQueue queue_;
  std::size_t largestMessage_ = 0;
  std::chrono::steady_clock::time_point lastProgress_{};  // of the current wait
  Writer writer_ = Writer::Idle;
  bool waiting_ = false;      // bytes are left that the kernel did not take
  bool watched_ = false;      // on the stall sweep's list
  bool closeQueued_ = false;  // a close frame is queued or gone: data sends fail
  bool finishing_ = false;    // shut the link once the queue is drained
  bool linkClosed_ = false;
  const bool compression_;

  // The reader's own state: only the one pending readability handler touches it.
  WaitSlot readWait_;
  FrameParser parser_;
  bool readingEnded_ = false;
};
