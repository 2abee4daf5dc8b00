#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <system_error>

// The listener that Prometheus scrapes, on the server's own event loop beside the game's:
// GET /metrics is answered with the exposition, every other request with 404. Each
// connection may carry one request after another; one that stays idle, sends a body or
// breaks the protocol is closed.
class MetricsListener {
 public:
  using Exposition = std::function<std::string()>;

  // `exposition` is called for each scrape, on one of the event loop's threads.
  MetricsListener(boost::asio::io_context& io, Exposition exposition);

  // Binds and listens. On failure `failure` holds one line for the log.
  std::error_code open(const boost::asio::ip::tcp::endpoint& endpoint, std::string& failure);
  // The port bound (the chosen one after binding port 0).
  unsigned short port() const;
  // Starts accepting; a listener that fails for good logs why and stops, and the game
  // goes on without it.
  void start();
  void stop();

 private:
  boost::asio::awaitable<void> acceptLoop();

  boost::asio::io_context& io_;
  // Shared with the connections, which may outlive the listener in tests.
  std::shared_ptr<const Exposition> exposition_;
  boost::asio::ip::tcp::acceptor acceptor_;
};
