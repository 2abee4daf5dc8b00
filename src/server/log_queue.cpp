#include "server/log_queue.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

#include "server/log.h"

namespace {

// Writes every byte to standard error. A descriptor handed over non-blocking is waited on
// rather than given up; any other failure loses the bytes, as there is nowhere to say so.
void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN) {
      pollfd writable{STDERR_FILENO, POLLOUT, 0};
      ::poll(&writable, 1, -1);
    } else if (errno != EINTR) {
      return;
    }
  }
}

std::string droppedLinesMessage(std::uint64_t count) {
  return "log: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " dropped: standard error was not being read";
}

}  // namespace

LogQueue& LogQueue::instance() {
  static LogQueue* const queue = new LogQueue();
  return *queue;
}

LogQueue::LogQueue() {
  // Both buffers hold at most LOG_QUEUE_BYTES, so with this room a caller never allocates
  // under the lock. Pages are only committed once lines fill them.
  queued_.reserve(LOG_QUEUE_BYTES);
  std::thread([this] { run(); }).detach();
}

void LogQueue::push(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    ++calls_;
    // After one drop, every line is dropped until the writer takes the queue: the note
    // then stands exactly where the gap is.
    if (dropped_ > 0 || unwritten_ + line.size() > LOG_QUEUE_BYTES) {
      ++dropped_;
    } else {
      queued_.append(line);
      unwritten_ += line.size();
    }
    if (!writerAsleep_ && !halfFull()) return;
  }
  wake_.notify_one();
}

bool LogQueue::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = calls_;
  if (settledCalls_ < target) {
    flushWanted_ = true;
    wake_.notify_one();
  }
  return settled_.wait_for(lock, limit, [&] { return settledCalls_ >= target; });
}

void LogQueue::run() {
  std::string lines;
  lines.reserve(LOG_QUEUE_BYTES);
  for (;;) {
    lines.clear();
    const Batch batch = take(lines);
    writeLines(lines);
    if (batch.dropped > 0) writeAll(formatLogLine(std::time(nullptr), droppedLinesMessage(batch.dropped)));
    {
      std::lock_guard lock(mutex_);
      settledCalls_ = batch.lastCall;
    }
    settled_.notify_all();
  }
}

bool LogQueue::halfFull() const { return queued_.size() >= LOG_QUEUE_BYTES / 2; }

LogQueue::Batch LogQueue::take(std::string& lines) {
  std::unique_lock lock(mutex_);
  const auto pending = [this] { return !queued_.empty() || dropped_ > 0; };
  // Lines come in bursts (a crowd arriving): the writer lingers a moment for the next
  // before it sleeps, and a caller wakes it only when it sleeps, so a burst costs its
  // callers no wake-up per line. A line waits at most LOG_LINGER for its write.
  if (!pending()) wake_.wait_for(lock, LOG_LINGER, [this] { return flushWanted_ || halfFull(); });
  if (!pending()) {
    writerAsleep_ = true;
    wake_.wait(lock, pending);
    writerAsleep_ = false;
  }
  flushWanted_ = false;
  queued_.swap(lines);
  const Batch batch{dropped_, calls_};
  dropped_ = 0;
  return batch;
}

void LogQueue::writeLines(std::string_view lines) {
  while (!lines.empty()) {
    std::size_t end = lines.size();
    if (end > PIPE_BUF) {
      // Up to the last newline within PIPE_BUF bytes; a longer line goes out alone.
      std::size_t newline = lines.rfind('\n', PIPE_BUF - 1);
      if (newline == std::string_view::npos) newline = std::min(lines.find('\n', PIPE_BUF), end - 1);
      end = newline + 1;
    }
    writeAll(lines.substr(0, end));
    lines.remove_prefix(end);
    std::lock_guard lock(mutex_);
    unwritten_ -= end;
  }
}
