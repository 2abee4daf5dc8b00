/*
 * Sets the probe timings on a socket first and turns keepalive on last, so that probing does not
 * begin with the system's default timings.
 */
#include "http/tcp_keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

std::error_code setIntOption(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return {errno, std::system_category()};
  return {};
}

}  // namespace

// With the default settings a vanished peer is noticed after about 60 + 3 * 10 = 90 seconds.
std::error_code enableTcpKeepAlive(int fd, const TcpKeepAliveSettings& settings) {
  if (auto ec = setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(settings.idle.count()))) return ec;
  if (auto ec = setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(settings.interval.count())))
    return ec;
  if (auto ec = setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, settings.probes)) return ec;
  return setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
}
