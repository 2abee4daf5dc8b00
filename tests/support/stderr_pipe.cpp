/*
 * Replaces standard error with the write end of a pipe already full of 'f' bytes, so that log
 * writes find no room until the test reads. The constructor saves the old descriptor; drain() and
 * the destructor both go through pump(), which alternates reads with short flushLog() calls.
 */
#include "support/stderr_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "server/log.h"

namespace {

constexpr auto SETTLE = std::chrono::milliseconds(3000);

void setNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Writes to a non-blocking `fd` until not one more byte fits; returns how many went in.
std::size_t fillPipe(int fd) {
  const std::string chunk(4096, 'f');
  std::size_t total = 0;
  for (std::size_t size = chunk.size(); size > 0;) {
    const ssize_t n = ::write(fd, chunk.data(), size);
    if (n > 0) total += static_cast<std::size_t>(n);
    else if (errno == EAGAIN) size /= 2;
    else if (errno != EINTR) break;
  }
  return total;
}

}  // namespace

StderrPipe::StderrPipe(bool nonBlocking) {
  EXPECT_TRUE(flushLog(SETTLE)) << "the log did not settle before the pipe";
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return;
  }
  read_ = ends[0];
  setNonBlocking(ends[1], true);
  fillLeft_ = fillPipe(ends[1]);
  // The flag belongs to the open file description, so it survives the dup2() and close() below.
  setNonBlocking(ends[1], nonBlocking);
  setNonBlocking(read_, true);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
}

StderrPipe::~StderrPipe() {
  // Still -1 when pipe2() failed, in which case standard error was never replaced.
  if (read_ < 0) return;
  std::string ignored;
  pump(std::chrono::milliseconds(1000), ignored);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  setNonBlocking(read_, false);
  char buffer[4096];
  while (::read(read_, buffer, sizeof buffer) > 0) {
  }
  ::close(read_);
}

std::string StderrPipe::drain(std::chrono::milliseconds limit) {
  std::string text;
  EXPECT_TRUE(pump(limit, text)) << "the log was not written within the limit";
  // With 100 fill bytes left and 130 bytes read, skip is 100 and the last 30 are log text.
  const std::size_t skip = std::min(fillLeft_, text.size());
  EXPECT_EQ(text.find_first_not_of('f'), text.size() > skip ? skip : std::string::npos)
      << "the fill came out altered";
  fillLeft_ -= skip;
  return text.substr(skip);
}

bool StderrPipe::pump(std::chrono::milliseconds limit, std::string& into) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool settled = false;
  while (!settled && std::chrono::steady_clock::now() < deadline) {
    readAvailable(into);
    settled = flushLog(std::chrono::milliseconds(1));
  }
  // Picks up what the log wrote between the last read and the successful flush.
  readAvailable(into);
  return settled;
}

void StderrPipe::readAvailable(std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(read_, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) return;
  }
}
