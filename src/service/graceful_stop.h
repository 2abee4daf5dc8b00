#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

class App;
class HttpServer;
class ServiceNotifier;

// A clean stop on SIGTERM or SIGINT: no more connections are accepted, every WebSocket
// client is sent a close frame with 1001 (going away) and given a few seconds to answer,
// then the process logs one line and exits 0. A second signal ends it at once.
class GracefulStop {
 public:
  // How long the WebSocket clients have to answer the close frame.
  static constexpr auto GRACE = std::chrono::seconds(5);

  // `notifier` tells the service manager when the stop begins.
  GracefulStop(boost::asio::io_context& io, App& app, HttpServer& server, const ServiceNotifier& notifier);
  // Waits for the first signal.
  void arm();

 private:
  void waitForClients();

  boost::asio::signal_set signals_;
  boost::asio::steady_timer poll_;
  App& app_;
  HttpServer& server_;
  const ServiceNotifier& notifier_;
  std::chrono::steady_clock::time_point deadline_{};
  int signal_ = 0;
  bool stopping_ = false;
};
