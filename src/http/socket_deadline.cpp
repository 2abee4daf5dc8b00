#include "http/socket_deadline.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Bytes sent but not yet acknowledged, plus bytes not yet sent: what the peer has still
// to take. -1 when the kernel does not say.
int queuedForPeer(tcp::socket& socket) {
  int queued = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

}  // namespace

// Shared with the timer's handler, which may run after the owner is gone: the owner
// clears `socket` when it goes, and both run on the socket's strand.
struct SocketDeadline::State : std::enable_shared_from_this<State> {
  using Clock = std::chrono::steady_clock;

  State(tcp::socket& s, std::chrono::milliseconds l, Kind k)
      : timer(s.get_executor()), socket(&s), limit(l), kind(k) {}

  void start() {
    lastProgress = Clock::now();
    if (kind == Kind::SendProgress) queued = queuedForPeer(*socket);
    wait();
  }

  // A fixed bound needs one wait. Progress is looked for every tenth of the limit (at
  // most every second), so that the limit counts from the last progress seen: it runs
  // out at most one look later than the last real progress, never a whole period.
  void wait() {
    const Clock::time_point end = lastProgress + limit;
    if (kind == Kind::Fixed) {
      timer.expires_at(end);
    } else {
      const auto look = std::clamp(limit / 10, std::chrono::milliseconds{1}, std::chrono::milliseconds{1000});
      timer.expires_at(std::min(end, Clock::now() + look));
    }
    timer.async_wait([self = shared_from_this()](const error_code& ec) { self->onTimer(ec); });
  }

  // Nothing is written while a deadline waits, so the queue shrinks only when the peer
  // acknowledges bytes: its system took them. Sending a byte, or sending it again, does
  // not shrink it. A peer whose reader stopped acknowledges until its receive buffer is
  // full, and no more from then on.
  void lookForProgress() {
    const int now = queuedForPeer(*socket);
    if (now >= 0 && queued >= 0 && now < queued) lastProgress = Clock::now();
    queued = now;
  }

  void onTimer(const error_code& ec) {
    if (ec || !socket) return;
    if (kind == Kind::SendProgress) lookForProgress();
    if (Clock::now() < lastProgress + limit) {
      wait();
      return;
    }
    expired = true;
    error_code ignored;
    socket->cancel(ignored);
  }

  asio::steady_timer timer;
  tcp::socket* socket;
  std::chrono::milliseconds limit;
  Kind kind;
  Clock::time_point lastProgress;
  int queued = -1;
  bool expired = false;
};

SocketDeadline::SocketDeadline(tcp::socket& socket, std::chrono::milliseconds limit, Kind kind)
    : state_(std::make_shared<State>(socket, limit, kind)) {
  state_->start();
}

SocketDeadline::~SocketDeadline() {
  state_->socket = nullptr;
  state_->timer.cancel();
}

bool SocketDeadline::expired() const { return state_->expired; }
