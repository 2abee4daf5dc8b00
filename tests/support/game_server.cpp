/*
 * Runs a whole server inside the test process and gives tests ways to act on it and observe it.
 * The constructor builds the App, opens the listener, starts the stall sweep and board pacing, and
 * only then starts the threads that run io_. The free functions wait on what a client receives or
 * on the App's state, and those that miss an expected message report a test failure rather than
 * throw.
 */
#include "support/game_server.h"

#include <gtest/gtest.h>

#include "connections/broadcast.h"
#include "connections/handle_connections.h"
#include "connections/messages.h"


GameServer::GameServer(Config config, std::filesystem::path root, HttpLimits limits, int threads)
    : app_(std::make_unique<App>(std::move(config))) {
  // The handler is built from *app_, so the App has to exist first and outlive server_, as the
  // member order ensures.
  server_ = std::make_unique<HttpServer>(io_, std::move(root), handleConnections(*app_));
  server_->limits = limits;
  server_->onFatal = [](std::string text) { ADD_FAILURE() << "listener failed: " << text; };
  std::string failure;
  const auto ec = server_->open({boost::asio::ip::make_address("127.0.0.1"), 0}, failure);
  if (ec) throw std::runtime_error("cannot open the test server: " + failure);
  server_->start();
  sweeper_ = std::make_unique<PeriodicTimer>(io_.get_executor(), app_->stalls.period(),
                                             [this] { app_->stalls.closeStalled(std::chrono::steady_clock::now()); });
  sweeper_->start();
  paceBoards(BoardPacer::BYTES_PER_SECOND);
  // Threads come last: work queued on io_ by the steps above waits until setup is complete.
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

GameServer::~GameServer() {
  server_->stop();
  io_.stop();
  // Joining before the members are destroyed means no handler still runs while they go.
  for (auto& t : threads_) t.join();
}

void GameServer::paceBoards(double bytesPerSecond) { startBoardPacing(*app_, io_.get_executor(), bytesPerSecond); }

std::unique_ptr<WsClient> GameServer::player(int n) { return WsClient::open(port(), ipv4Loopback(n)); }

Config gameConfig(std::int64_t minClients) {
  Config c;
  c.minClients = minClients;
  c.cipherKey = "LEMONADEBCXYZQRS";
  return c;
}

std::string nextMessage(WsClient& client) {
  auto m = client.readMessage();
  if (!m) {
    ADD_FAILURE() << "expected a message";
    return "";
  }
  return *m;
}

std::vector<std::string> readUntil(WsClient& client, const std::string& expected) {
  std::vector<std::string> before;
  for (;;) {
    auto m = client.readMessage();
    if (!m) {
      ADD_FAILURE() << "never received " << expected;
      return before;
    }
    if (*m == expected) return before;
    before.push_back(*m);
  }
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate is tested before the clock, so it is checked at least once even with a zero
  // timeout.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::size_t registeredCount(App& app) { return app.clients.size(); }

std::string currentBoard(App& app) {
  return app.withState([](ServerState& s) { return chunksJson(s.chunks()); });
}
