#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/app.h"
#include "app/memory_release.h"
#include "app/periodic.h"
#include "connections/handle_connections.h"
#include "connections/ticks.h"
#include "http/server.h"
#include "server/config.h"
#include "server/log.h"
#include "service/status.h"
#include "websocket/handshake.h"

namespace {

// Every connection holds a descriptor; the usual soft limit of 1024 would cap the
// players long before the machine does.
void raiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// The only fatal failure: the listener. Other threads are still running, so the
// process ends without running destructors under their feet.
[[noreturn]] void failServing(const std::string& text) {
  log(text);
  ::_exit(1);
}

// How long the WebSocket clients have to answer the close frame of a stopping server.
constexpr auto STOP_GRACE = std::chrono::seconds(5);

// A clean stop on SIGTERM or SIGINT: no more connections are accepted, every WebSocket
// client is sent a close frame with 1001 (going away) and given a few seconds to answer,
// then the process logs one line and exits 0. A second signal ends it at once.
class Stopper {
 public:
  Stopper(boost::asio::io_context& io, App& app, HttpServer& server, const ServiceNotifier& notifier)
      : signals_(io, SIGINT, SIGTERM), poll_(io), app_(app), server_(server), notifier_(notifier) {}

  void arm() {
    signals_.async_wait([this](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      if (stopping_) ::_exit(1);
      stopping_ = true;
      notifier_.notify("STOPPING=1");
      arm();
      server_.stop();
      app_.clients.closeAll(makeSharedFrames(closeFrame(1001, {})));
      deadline_ = std::chrono::steady_clock::now() + STOP_GRACE;
      signal_ = signal;
      waitForClients();
    });
  }

 private:
  void waitForClients() {
    std::size_t left;
    {
      auto stateLock = app_.state.lock();
      left = app_.state.connectedCount();
    }
    if (left == 0 || std::chrono::steady_clock::now() >= deadline_) {
      log(std::string("stopped on ") + (signal_ == SIGINT ? "SIGINT" : "SIGTERM") + ": " +
          (left == 0 ? "every client closed" : std::to_string(left) + " clients did not answer in time"));
      ::_exit(0);
    }
    poll_.expires_after(std::chrono::milliseconds(20));
    poll_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) waitForClients();
    });
  }

  boost::asio::signal_set signals_;
  boost::asio::steady_timer poll_;
  App& app_;
  HttpServer& server_;
  const ServiceNotifier& notifier_;
  std::chrono::steady_clock::time_point deadline_{};
  int signal_ = 0;
  bool stopping_ = false;
};

}  // namespace

int main() {
  raiseFileLimit();

  // Configuration is read here, while no other thread exists.
  auto loaded = loadConfig(processEnvironment());
  if (auto* refusal = std::get_if<std::string>(&loaded)) {
    log(*refusal);
    return 1;
  }
  static App app{std::move(std::get<Config>(loaded))};
  // The crypto library loads its hash code on first use: let start-up pay for that, not
  // the first player's handshake.
  computeAcceptKey("dGhlIHNhbXBsZSBub25jZQ==");

  boost::asio::io_context io;
  reserveSocketStates(io, RESERVED_SOCKET_STATES);
  HttpServer server(io, ".", upgradeHandler(app));
  ServiceNotifier notifier(processEnvironment());
  Stopper stopper(io, app, server, notifier);
  stopper.arm();

  std::fputs("Server started on :8080\n", stdout);
  std::fflush(stdout);

  using boost::asio::ip::tcp;
  std::string failure;
  std::error_code ec = server.open({tcp::v6(), 8080}, failure);
  if (ec == std::errc::address_family_not_supported) ec = server.open({tcp::v4(), 8080}, failure);
  if (ec) failServing(failure);
  server.onFatal = failServing;
  server.start();
  ServiceStatus serviceStatus(io.get_executor(), app, notifier);
  serviceStatus.start();
  PeriodicTimer joinTimer(io.get_executor(), std::chrono::seconds(1), [] { handleTick(app); });
  joinTimer.start();
  MemoryRelease memoryRelease;
  PeriodicTimer stallSweep(io.get_executor(), app.sweep.period(), [&memoryRelease, &server] {
    app.sweep.sweep(std::chrono::steady_clock::now());
    memoryRelease.check(server.openConnections() + app.clients.size());
  });
  stallSweep.start();

  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  failServing("the listener stopped");
}
