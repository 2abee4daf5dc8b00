#pragma once
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/periodic.h"
#include "http/server.h"
#include "support/ws_client.h"

// The whole server in this process on 127.0.0.1 and a port of the system's choosing,
// run by two threads, with its App open to the test. The stall sweep runs; the join timer
// does not: tests call handleTick themselves.
class GameServer {
 public:
  explicit GameServer(Config config,
                      std::filesystem::path root = std::filesystem::temp_directory_path(),
                      HttpLimits limits = {}, int threads = 2);
  ~GameServer();

  unsigned short port() const { return server_->port(); }
  App& app() { return *app_; }
  HttpServer& http() { return *server_; }

  // Boards whose broadcast to everybody costs more than 20 ms at this rate wait (the
  // server starts at its own rate).
  void paceBoards(double bytesPerSecond);

  // A player whose client ID is "127.0.0.<n+2>" (a distinct source address per n).
  std::unique_ptr<WsClient> player(int n);

 private:
  // The event loop outlives everything that waits on it.
  boost::asio::io_context io_;
  std::unique_ptr<App> app_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<PeriodicTimer> sweeper_;
  std::vector<std::thread> threads_;
};

// The settings the game tests start from: four chunks, a fixed key of capitals.
Config gameConfig(std::int64_t minClients = 4);

// Reads the next data message; fails the test and returns "" when none comes.
std::string nextMessage(WsClient& client);

// Reads data messages until one equals `expected`, failing the test if none does within
// the client's timeout. Returns the messages read before it.
std::vector<std::string> readUntil(WsClient& client, const std::string& expected);

// Waits until `predicate` holds, checking every few milliseconds; false on timeout.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// The number of registered connections.
std::size_t registeredCount(App& app);

// The board message as the server would send it now.
std::string currentBoard(App& app);
