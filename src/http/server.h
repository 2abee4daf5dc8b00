#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "http/connection.h"
#include "server/file_descriptor.h"

// The HTTP listener: accepts connections and serves each on a strand of its own.
// "/ws" goes to the `upgrade` hook, every other path to the files under `root`.
class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, std::filesystem::path root, UpgradeHandler upgrade);

  // Opens the file root and the listening socket. On failure `failure` holds one
  // line naming the step that failed and why, ready for the log.
  std::error_code open(const boost::asio::ip::tcp::endpoint& endpoint, std::string& failure);

  // The port the listener is bound to (the chosen one after binding port 0).
  unsigned short port() const;

  // Starts accepting. A failure that ends the listener calls onFatal with its text;
  // a temporary one is logged and retried after a growing pause.
  void start();

  // Stops accepting; connections already accepted go on. The clean stop on SIGTERM
  // or SIGINT calls it first, and so do the tests.
  void stop();

  // Connections accepted whose HTTP exchange has not ended; one taken over by a
  // WebSocket session no longer counts here.
  std::size_t openConnections() const { return open_->load(std::memory_order_relaxed); }

  // Responses written and accept pauses since start.
  const HttpCounters& counters() const { return counters_; }

  std::function<void(std::string)> onFatal;
  HttpLimits limits;  // set before start()

 private:
  boost::asio::awaitable<void> acceptLoop();

  UpgradeHandler upgrade_;
  boost::asio::io_context& io_;
  std::filesystem::path root_;
  FileDescriptor rootFd_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<ConnectionContext> context_;
  std::atomic<bool> stopping_{false};
  HttpCounters counters_;
  // Shared with each connection's completion, which may outlive the listener in tests.
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
};
