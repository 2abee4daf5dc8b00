/*
 * The event loop delivers the first signal, which stores the deadline and signal number before the
 * first poll reads them. A 20 ms timer then repeats the poll until no client is connected or the
 * deadline passes. The process leaves through _exit, so no destructors run.
 */
#include "service/graceful_stop.h"

#include <unistd.h>

#include <csignal>
#include <string>

#include "app/app.h"
#include "http/server.h"
#include "server/log.h"
#include "service/notify.h"
#include "websocket/frame.h"

GracefulStop::GracefulStop(boost::asio::io_context& io, App& app, HttpServer& server,
                           const ServiceNotifier& notifier)
    : signals_(io, SIGINT, SIGTERM), poll_(io), app_(app), server_(server), notifier_(notifier) {}

void GracefulStop::arm() {
  signals_.async_wait([this](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    if (stopping_) ::_exit(1);
    stopping_ = true;
    notifier_.notify("STOPPING=1");
    // One async_wait takes one signal, so it is renewed here; the next signal finds stopping_ set
    // and exits with 1.
    arm();
    server_.stop();
    app_.clients.closeAll(makeSharedFrames(closeFrame(1001, {})));
    deadline_ = std::chrono::steady_clock::now() + GRACE;
    signal_ = signal;
    waitForClients();
  });
}

void GracefulStop::waitForClients() {
  const std::size_t left = app_.withState([](ServerState& state) { return state.connectedCount(); });
  if (left == 0 || std::chrono::steady_clock::now() >= deadline_) {
    log(std::string("stopped on ") + (signal_ == SIGINT ? "SIGINT" : "SIGTERM") + ": " +
        (left == 0 ? "every client closed" : std::to_string(left) + " clients did not answer in time"));
    // _exit does not wait for the log to be written, so the line above is flushed first.
    flushLog(LAST_WORDS_WAIT);
    ::_exit(0);
  }
  poll_.expires_after(std::chrono::milliseconds(20));
  poll_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) waitForClients();
  });
}
