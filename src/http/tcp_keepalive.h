#pragma once
#include <chrono>
#include <system_error>

// TCP keepalive on an accepted socket. The game sends nothing to an idle player and
// asks for no pings, so a peer that vanished without a FIN or a reset (power gone,
// network gone) would otherwise hold its place on the board for ever. After `idle`
// without a segment from the peer the kernel probes it every `interval`; when `probes`
// probes in a row go unanswered the connection fails, and the pending read with it.
// A live peer's kernel answers the probes itself: nothing changes on the wire.
struct TcpKeepAliveSettings {
  std::chrono::seconds idle{60};
  std::chrono::seconds interval{10};
  int probes = 3;
};

// Sets SO_KEEPALIVE and the three timings on the socket `fd`; the first failure is
// returned and the rest is not tried.
std::error_code enableTcpKeepAlive(int fd, const TcpKeepAliveSettings& settings = {});
