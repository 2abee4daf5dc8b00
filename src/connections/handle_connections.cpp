#include "connections/handle_connections.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

#include <optional>
#include <stdexcept>

#include "app/app.h"
#include "connections/join.h"
#include "connections/messages.h"
#include "server/client_identity.h"
#include "server/log.h"
#include "websocket/frame.h"
#include "websocket/handshake.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::optional<std::string_view> firstValue(const http::request_header<>& req,
                                           std::string_view name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return it->value();
}

std::vector<std::string_view> allValues(const http::request_header<>& req, http::field f) {
  std::vector<std::string_view> out;
  for (auto [it, end] = req.equal_range(f); it != end; ++it) out.push_back(it->value());
  return out;
}

std::string clientIDFor(const App& app, beast::tcp_stream& stream,
                        const http::request_header<>& req) {
  boost::system::error_code ec;
  const auto peer = stream.socket().remote_endpoint(ec);
  const std::string peerHost = ec ? std::string() : peerHostText(peer.address());
  return getClientID(app.config, ClientIDInput{peerHost, firstValue(req, "X-Forwarded-For"),
                                                firstValue(req, "X-Real-IP")});
}

// The HTTP side runs each socket on a strand; a WebSocket connection orders its own work
// with its send guard, so its socket moves to the plain event loop and skips the strand
// on every event.
// Null when the socket cannot be moved (it failed meanwhile).
std::optional<Connection::Socket> withoutStrand(tcp::socket socket) {
  using Loop = asio::io_context::executor_type;
  const auto& executor = socket.get_executor();
  std::optional<Loop> loop;
  if (const auto* strand = executor.target<asio::strand<Loop>>()) loop = strand->get_inner_executor();
  if (const auto* plain = executor.target<Loop>()) loop = *plain;
  if (!loop) throw std::logic_error("a WebSocket connection needs a socket of the event loop");
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return std::nullopt;
  const int fd = socket.release(ec);
  if (ec) return std::nullopt;
  return Connection::Socket(*loop, protocol, fd);
}

// A player's WebSocket connection: its client ID, and its part in the game.
class Player final : public Connection {
 public:
  Player(App& app, Socket socket, std::string clientID)
      : Connection(std::move(socket), app.sweep), app_(app), clientID_(std::move(clientID)) {}

  // Counts the player in, registers it, sends it the board and everyone the new board,
  // all in one hold of the state lock, then starts reading.
  void arrive() {
    {
      SendBatch batch(this);
      auto stateLock = app_.state.lock();
      const std::int64_t totalConnected = app_.state.addConnection(clientID_);
      log("client connected: " + clientID_ + " (total connected: " + std::to_string(totalConnected) + ")");
      app_.state.updateStatuses();
      app_.clients.registerClient(*this, clientID_);
      send(makeSharedFrames(plainMessageFrames(
          initialStateJson(app_.state.isJoined(clientID_), app_.state.chunks()))));
      app_.broadcastBoard();
    }
    startReading();
  }

 private:
  bool onMessage(std::string_view message) override {
    switch (classifyMessage(message)) {
      case Incoming::JoinRequest:
        handleJoin(app_, *this, clientID_);
        return true;
      case Incoming::Ignored:
        return true;
      case Incoming::EndConnection:
        break;
    }
    return false;
  }

  // The player leaves: uncounted, the board broadcast (it still gets the board of its
  // own departure), unregistered; then the link closes once that board is out.
  void onEnd() override {
    std::int64_t totalRemaining;
    {
      SendBatch batch;
      auto stateLock = app_.state.lock();
      totalRemaining = app_.state.removeConnection(clientID_);
      app_.state.updateStatuses();
      app_.broadcastBoard();
      app_.clients.unregisterClient(*this);
    }
    log("client disconnected: " + clientID_ + " (total connected: " + std::to_string(totalRemaining) + ")");
    closeAfterFlush();
  }

  App& app_;
  const std::string clientID_;
};

}  // namespace

asio::awaitable<UpgradeOutcome> handleUpgradeRequest(App& app, beast::tcp_stream& stream,
                                                     const http::request_header<>& req,
                                                     std::size_t bytesWaiting) {
  std::string clientID = clientIDFor(app, stream, req);

  HandshakeRequest handshake;
  handshake.method = req.method_string();
  handshake.connection = allValues(req, http::field::connection);
  handshake.upgrade = allValues(req, http::field::upgrade);
  handshake.version = allValues(req, http::field::sec_websocket_version);
  handshake.origin = firstValue(req, "Origin");
  handshake.host = firstValue(req, "Host").value_or("");
  handshake.key = firstValue(req, "Sec-WebSocket-Key");
  const HandshakeCheck check = checkHandshake(handshake);

  if (check.status != 0) {
    log("WS upgrade error: " + check.description);
    const std::string response = refusalResponse(check.status);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(response), tuple_awaitable);
    co_return ec ? UpgradeOutcome::Closed : UpgradeOutcome::Refused;
  }
  if (bytesWaiting > 0) {
    log("WS upgrade error: websocket: client sent data before handshake is complete");
    co_return UpgradeOutcome::Closed;
  }
  const std::string response = switchingProtocolsResponse(check.acceptKey);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(response), tuple_awaitable);
  if (ec) {
    log("WS upgrade error: " + ec.message());
    co_return UpgradeOutcome::Closed;
  }
  auto socket = withoutStrand(stream.release_socket());
  if (!socket) co_return UpgradeOutcome::Closed;
  auto player = std::make_shared<Player>(app, std::move(*socket), std::move(clientID));
  player->arrive();
  co_return UpgradeOutcome::TakenOver;
}

UpgradeHandler upgradeHandler(App& app) {
  return [&app](beast::tcp_stream& stream, const http::request_header<>& request, std::size_t bytesWaiting) {
    return handleUpgradeRequest(app, stream, request, bytesWaiting);
  };
}

