#include "connections/handle_connections.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

#include <exception>
#include <optional>

#include "connections/join.h"
#include "connections/messages.h"
#include "server/app.h"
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
  tcp::socket socket = stream.release_socket();
  auto executor = socket.get_executor();
  asio::co_spawn(
      executor,
      [&app, socket = std::move(socket), clientID = std::move(clientID)]() mutable {
        return handleConnections(app, std::move(socket), std::move(clientID));
      },
      asio::detached);
  co_return UpgradeOutcome::TakenOver;
}

asio::awaitable<void> handleConnections(App& app, tcp::socket socket, std::string clientID) {
  auto conn = std::make_shared<Connection>(std::move(socket));

  const std::int64_t totalConnected = app.state.addConnection(clientID);
  log("client connected: " + clientID + " (total connected: " + std::to_string(totalConnected) +
      ")");
  app.state.updateStatuses();
  app.clients.registerClient(*conn, clientID);
  std::string initial;
  {
    std::lock_guard lock(app.state.mu);
    initial = initialStateJson(app.state.JoinedIDs.contains(clientID), app.state.Chunks);
  }
  conn->send(makeSharedFrames(plainMessageFrames(initial)));
  app.broadcastBoard();

  try {
    co_await conn->readLoop([&](std::string_view message) {
      switch (classifyMessage(message)) {
        case Incoming::JoinRequest:
          handleJoin(app, *conn, clientID);
          return true;
        case Incoming::Ignored:
          return true;
        case Incoming::EndConnection:
          break;
      }
      return false;
    });
  } catch (const std::exception& e) {
    // Only a bug gets here; the connection still leaves the game cleanly.
    log(std::string("connection handler failed: ") + e.what());
  }

  const std::int64_t totalRemaining = app.state.removeConnection(clientID);
  app.state.updateStatuses();
  app.broadcastBoard();
  app.clients.unregisterClient(*conn);
  log("client disconnected: " + clientID + " (total connected: " +
      std::to_string(totalRemaining) + ")");
  conn->closeAfterFlush();
}
