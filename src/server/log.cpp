/*
 * Formats log lines and passes them to the one shared LogQueue. The time is taken in log(), before
 * queueing, so a stamp tells when the call was made and not when the line was written.
 */
#include "server/log.h"

#include <ctime>
#include <string>

#include "server/log_queue.h"

std::string formatLogLine(long long unixSeconds, std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  // Fills the caller's own struct, so threads can format lines at the same time.
  localtime_r(&t, &local);
  char stamp[32];
  // The stamp takes 20 characters for a four-digit year; `n` leaves out the terminating null.
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n);
  line.append(message);
  line.push_back('\n');
  return line;
}

void log(std::string_view message) { LogQueue::instance().push(formatLogLine(std::time(nullptr), message)); }

bool flushLog(std::chrono::milliseconds limit) { return LogQueue::instance().flush(limit); }
