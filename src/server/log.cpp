#include "server/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

std::string formatLogLine(long long unixSeconds, std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n);
  line.append(message);
  line.push_back('\n');
  return line;
}

void log(std::string_view message) {
  std::string line = formatLogLine(std::time(nullptr), message);
  // A single write keeps the line whole; loop only for the rare short write.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}
