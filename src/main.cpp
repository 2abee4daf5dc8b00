#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/app.h"
#include "app/memory_release.h"
#include "app/periodic.h"
#include "connections/broadcast.h"
#include "connections/handle_connections.h"
#include "connections/ticks.h"
#include "http/server.h"
#include "metrics/metrics_listener.h"
#include "metrics/server_metrics.h"
#include "server/config.h"
#include "server/log.h"
#include "service/graceful_stop.h"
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
  flushLog(LAST_WORDS_WAIT);
  ::_exit(1);
}

// With METRICS_ADDR set, the metrics listener binds there and starts; without it nothing
// listens.
void serveMetrics(MetricsListener& listener, const std::optional<ListenAddress>& address) {
  if (!address) return;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(address->host, ec);
  std::string failure = "cannot listen for metrics on " + address->host + ": " + ec.message();
  if (ec || listener.open({ip, address->port}, failure)) failServing(failure);
  listener.start();
}

}  // namespace

int main() {
  raiseFileLimit();

  // Configuration is read here, while no other thread exists.
  auto loaded = loadConfig(processEnvironment());
  if (auto* refusal = std::get_if<std::string>(&loaded)) {
    log(*refusal);
    flushLog(LAST_WORDS_WAIT);
    return 1;
  }
  for (const std::string& warning : std::get<Config>(loaded).warnings) log(warning);
  static App app{std::move(std::get<Config>(loaded))};
  // The crypto library loads its hash code on first use: let start-up pay for that, not
  // the first player's handshake.
  computeAcceptKey("dGhlIHNhbXBsZSBub25jZQ==");

  boost::asio::io_context io;
  reserveSocketStates(io, RESERVED_SOCKET_STATES);
  HttpServer server(io, ".", handleConnections(app));
  ServiceNotifier notifier(processEnvironment());
  GracefulStop stop(io, app, server, notifier);
  stop.arm();

  std::fputs("Server started on :8080\n", stdout);
  std::fflush(stdout);

  using boost::asio::ip::tcp;
  std::string failure;
  std::error_code ec = server.open({tcp::v6(), 8080}, failure);
  if (ec == std::errc::address_family_not_supported) ec = server.open({tcp::v4(), 8080}, failure);
  if (ec) failServing(failure);
  server.onFatal = failServing;
  server.start();
  ServerMetrics metrics(app, server);
  MetricsListener metricsListener(io, [&metrics] { return metrics.exposition(); });
  serveMetrics(metricsListener, app.config.metricsAddress);
  ServiceStatus serviceStatus(io.get_executor(), app, notifier);
  serviceStatus.start();
  startBoardPacing(app, io.get_executor());
  PeriodicTimer joinTimer(io.get_executor(), std::chrono::seconds(1), [] { handleTick(app); });
  joinTimer.start();
  MemoryRelease memoryRelease;
  PeriodicTimer stallSweep(io.get_executor(), app.stalls.period(), [&memoryRelease, &server] {
    app.stalls.closeStalled(std::chrono::steady_clock::now());
    memoryRelease.check(server.openConnections() + app.clients.size());
  });
  stallSweep.start();

  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  failServing("the listener stopped");
}
