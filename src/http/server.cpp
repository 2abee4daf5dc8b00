/*
 * Binds a listening TCP socket, accepts connections in one coroutine and runs serveConnection for
 * each of them as a coroutine on its own strand. open() has to succeed before start(), which puts
 * the root descriptor into the context handed to the connections. stop() raises a flag and closes
 * the acceptor, which wakes the pending accept; the loop then reads the flag to tell a wanted end
 * from a failure. Temporary accept errors lead to a pause and a retry, others end the loop through
 * onFatal.
 */
#include "http/server.h"

#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "http/accept_backoff.h"
#include "http/as_tuple.h"
#include "http/tcp_keepalive.h"
#include "http/mime_types_file.h"
#include "server/log.h"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {


std::string describe(const tcp::endpoint& ep) {
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

void logUnexpected(std::exception_ptr e, std::string_view where) {
  // A null pointer means that the coroutine ended normally, so nothing is logged.
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log(std::string(where) + ": " + x.what());
  } catch (...) {
    log(std::string(where) + ": unknown exception");
  }
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, std::filesystem::path root, UpgradeHandler upgrade)
    : upgrade_(std::move(upgrade)), io_(io), root_(std::move(root)), acceptor_(io) {
  // sendfile(2) cannot be told MSG_NOSIGNAL: a client that resets its connection
  // mid-file would otherwise end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  // The system's type table is read now rather than on the first request.
  systemMimeTypes();
}

std::error_code HttpServer::open(const tcp::endpoint& endpoint, std::string& failure) {
  int fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    int err = errno;
    failure = "cannot open the file root " + root_.string() + ": " + std::strerror(err);
    return {err, std::system_category()};
  }
  rootFd_.reset(fd);

  // Closing the acceptor lets open() be called again with another endpoint, as main does with IPv4
  // when IPv6 is not supported.
  auto fail = [&](const char* step, const error_code& ec) -> std::error_code {
    failure = "cannot listen on " + describe(endpoint) + ": " + step + ": " + ec.message();
    error_code ignored;
    acceptor_.close(ignored);
    return ec;
  };
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return fail("open", ec);
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail("reuse address", ec);
  if (endpoint.address().is_v6()) {
    // One socket for both families: IPv4 peers arrive as mapped addresses.
    acceptor_.set_option(asio::ip::v6_only(false), ec);
    if (ec) return fail("dual stack", ec);
  }
  acceptor_.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return {};
}

unsigned short HttpServer::port() const {
  error_code ec;
  // Yields 0 when no socket is bound, as the error leaves a default endpoint.
  return acceptor_.local_endpoint(ec).port();
}

void HttpServer::start() {
  context_.emplace(ConnectionContext{upgrade_, rootFd_.get(), limits, counters_});
  asio::co_spawn(
      acceptor_.get_executor(), [this] { return acceptLoop(); },
      [](std::exception_ptr e) { logUnexpected(e, "listener failed"); });
}

void HttpServer::stop() {
  // Set before the close is posted, so that acceptLoop finds the flag when its accept is aborted
  // and does not report a fatal error.
  stopping_ = true;
  asio::post(acceptor_.get_executor(), [this] {
    error_code ignored;
    acceptor_.close(ignored);
  });
}

asio::awaitable<void> HttpServer::acceptLoop() {
  asio::steady_timer pauseTimer(io_);
  std::chrono::milliseconds pause{0};
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), AS_TUPLE);
    if (!ec) {
      pause = std::chrono::milliseconds{0};
      // Cannot fail on an accepted TCP socket with fixed, valid timings; were it to,
      // the connection would still be served, only a vanished peer would go unnoticed.
      enableTcpKeepAlive(socket.native_handle());
      // Read before the call below moves the socket away.
      auto strand = socket.get_executor();
      // Counted before the spawn: the completion may run on another thread at once, and its
      // decrement on a count of zero would wrap round.
      open_->fetch_add(1, std::memory_order_relaxed);
      asio::co_spawn(strand, serveConnection(*context_, std::move(socket)), [open = open_](std::exception_ptr e) {
        open->fetch_sub(1, std::memory_order_relaxed);
        logUnexpected(e, "connection failed");
      });
      continue;
    }
    if (stopping_) co_return;
    if (isTemporaryAcceptError(ec)) {
      pause = nextAcceptPause(pause);
      counters_.acceptPauses.add();
      log("accept failed: " + ec.message() + "; retrying in " + std::to_string(pause.count()) + "ms");
      pauseTimer.expires_after(pause);
      co_await pauseTimer.async_wait(AS_TUPLE);
      continue;
    }
    if (onFatal) onFatal("accept failed: " + ec.message());
    co_return;
  }
}
