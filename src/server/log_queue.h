#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Log lines on their way to standard error: callers append whole lines to one bounded
// buffer, and a thread of the queue's own writes them out. The callers hold the lock only
// to copy a line in; the writer holds it only to take the buffer or count what it wrote.
class LogQueue {
 public:
  // The queue of the process. Its writer starts with it, on first use, and both live until
  // the process ends: never destroyed, so no exit-time destructor can pull the queue from
  // under the writer.
  static LogQueue& instance();

  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Queues one whole line (its newline included), or drops and counts it when the bytes
  // not yet written would pass LOG_QUEUE_BYTES.
  void push(std::string_view line);
  // True once every line pushed before the call is settled (written, or dropped and its
  // note written); false when `limit` passes first.
  bool flush(std::chrono::milliseconds limit);

 private:
  LogQueue();

  struct Batch {
    std::uint64_t dropped = 0;  // lines refused since the writer last took the queue
    std::uint64_t lastCall = 0;  // the number of pushes the batch settles
  };

  [[noreturn]] void run();
  // A lingering writer is woken early once the queue is half full.
  bool halfFull() const;
  // Waits for something to write, then moves the queued lines into `lines`.
  Batch take(std::string& lines);
  // Writes whole lines in pieces of at most PIPE_BUF bytes, which a pipe keeps whole even
  // beside other writers, counting each piece out of the queue's bytes.
  void writeLines(std::string_view lines);

  std::mutex mutex_;
  std::condition_variable wake_;     // the writer waits here for lines or drops
  std::condition_variable settled_;  // flush() waits here
  std::string queued_;
  std::size_t unwritten_ = 0;  // bytes accepted and not yet written, queued or being written
  std::uint64_t dropped_ = 0;
  std::uint64_t calls_ = 0;         // pushes so far
  std::uint64_t settledCalls_ = 0;  // pushes whose line or note is written
  bool writerAsleep_ = false;  // the writer waits for a line with no deadline: wake it
  bool flushWanted_ = false;   // a caller waits for the queue to be written: do not linger
};
