#include "http/socket_deadline.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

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
  State(tcp::socket& s, std::chrono::milliseconds l, Kind k)
      : timer(s.get_executor()), socket(&s), limit(l), kind(k) {}

  void arm() {
    if (kind == Kind::SendProgress) queued = queuedForPeer(*socket);
    timer.expires_after(limit);
    timer.async_wait([self = shared_from_this()](const error_code& ec) { self->onTimer(ec); });
  }

  void onTimer(const error_code& ec) {
    if (ec || !socket) return;
    if (kind == Kind::SendProgress) {
      // The peer took some of what waited for it: it reads, slowly perhaps. Look again
      // after another period.
      const int now = queuedForPeer(*socket);
      if (now >= 0 && queued >= 0 && now < queued) {
        arm();
        return;
      }
    }
    expired = true;
    error_code ignored;
    socket->cancel(ignored);
  }

  asio::steady_timer timer;
  tcp::socket* socket;
  std::chrono::milliseconds limit;
  Kind kind;
  int queued = -1;
  bool expired = false;
};

SocketDeadline::SocketDeadline(tcp::socket& socket, std::chrono::milliseconds limit, Kind kind)
    : state_(std::make_shared<State>(socket, limit, kind)) {
  state_->arm();
}

SocketDeadline::~SocketDeadline() {
  state_->socket = nullptr;
  state_->timer.cancel();
}

bool SocketDeadline::expired() const { return state_->expired; }
