#pragma once
#include <chrono>
#include <cstddef>
#include <string>

// Standard error pointed at a pipe while it lives, as a service manager would have it,
// with a reader that has stopped draining: the pipe starts full and nobody reads it.
// The log lines of earlier code are flushed to the previous standard error first.
class StderrPipe {
 public:
  // With `nonBlocking`, the pipe's write end is left non-blocking, as some parents hand it over.
  explicit StderrPipe(bool nonBlocking = false);
  // Lets the log write what it still holds (for a second at most), restores standard
  // error, then reads the pipe to its end, so that no write of the log stays stuck in it.
  ~StderrPipe();
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  // Reads the pipe, the way a reader catching up would, until the log has written every
  // line logged before the call (at most `limit`; a failure of the test past it). Returns
  // what the log wrote since the last drain, without the bytes that filled the pipe.
  std::string drain(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

 private:
  // Reads the pipe into `into` until the log has written every line logged before the
  // call, or `limit` passes; true in the first case.
  bool pump(std::chrono::milliseconds limit, std::string& into);
  // Appends whatever the pipe holds now.
  void readAvailable(std::string& into);

  int saved_ = -1;
  int read_ = -1;
  std::size_t fillLeft_ = 0;  // bytes of the initial fill still to be skipped
};
