/*
 * Takes an HTTP request through the WebSocket handshake and hands its socket to the game. The
 * handler works out the client ID, checks the request, writes a refusal or the switching response,
 * and only after a complete write moves the socket into a GameConnection. The outcome tells the
 * HTTP side what became of the stream: refused with the answer written, closed, or taken over.
 */
#include "connections/handle_connections.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

#include <optional>

#include "app/app.h"
#include "connections/game_connection.h"
#include "http/as_tuple.h"
#include "http/field_value.h"
#include "server/client_identity.h"
#include "server/log.h"
#include "websocket/deflate_offer.h"
#include "websocket/handshake.h"
#include "websocket/loop_socket.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Collects repeated header lines in order, one view per line. The views point into `req`, so it
// must outlive them.
std::vector<std::string_view> allValues(const http::request_header<>& req, http::field f) {
  std::vector<std::string_view> out;
  for (auto [it, end] = req.equal_range(f); it != end; ++it) out.push_back(it->value());
  return out;
}

// Reading the peer address can fail, for instance when the client has already gone; the host is
// then empty and the ID is still derived from the same inputs.
std::string clientIDFor(const App& app, beast::tcp_stream& stream, const http::request_header<>& req) {
  boost::system::error_code ec;
  const auto peer = stream.socket().remote_endpoint(ec);
  const std::string peerHost = ec ? std::string() : peerHostText(peer.address());
  return getClientID(app.config,
                     ClientIDInput{peerHost, firstFieldValue(req, "X-Forwarded-For"), firstFieldValue(req, "X-Real-IP")});
}

HandshakeCheck checkRequest(const http::request_header<>& req) {
  HandshakeRequest handshake;
  handshake.method = req.method_string();
  handshake.connection = allValues(req, http::field::connection);
  handshake.upgrade = allValues(req, http::field::upgrade);
  handshake.version = allValues(req, http::field::sec_websocket_version);
  handshake.origin = firstFieldValue(req, "Origin");
  handshake.host = firstFieldValue(req, "Host").value_or("");
  handshake.key = firstFieldValue(req, "Sec-WebSocket-Key");
  return checkHandshake(handshake);
}

// Answers the handshake of a request for "/ws" whose header has been read from `stream`;
// on success the socket leaves the HTTP side and its connection arrives in the game.
// `bytesWaiting` is how many bytes the client sent beyond the header.
asio::awaitable<UpgradeOutcome> upgrade(App& app, beast::tcp_stream& stream, const http::request_header<>& req,
                                        std::size_t bytesWaiting) {
  // The ID comes first because it needs the peer address, which is read through the socket that
  // `stream` gives up further down.
  std::string clientID = clientIDFor(app, stream, req);
  const HandshakeCheck check = checkRequest(req);
  if (check.status != 0) {
    app.events.countRefusal(check.refusal);
    log("WS upgrade error: " + check.description);
    const std::string response = refusalResponse(check.status);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(response), AS_TUPLE);
    co_return ec ? UpgradeOutcome::Closed : UpgradeOutcome::Refused;
  }
  // Checked before the success response is written. GameConnection is given only the socket, so
  // bytes already read past the header would never reach it.
  if (bytesWaiting > 0) {
    app.events.countRefusal(HandshakeRefusal::EarlyData);
    log("WS upgrade error: websocket: client sent data before handshake is complete");
    co_return UpgradeOutcome::Closed;
  }
  // Off, an offer is not even read: the answer is the same as without one.
  std::optional<std::string> extensions;
  // One optional drives both sides: when it is empty the response names no extension and the
  // connection is built without compression, so the two cannot disagree.
  if (app.config.wsCompression) extensions = negotiateDeflate(allValues(req, http::field::sec_websocket_extensions));
  const std::string response = switchingProtocolsResponse(check.acceptKey, extensions.value_or(""));
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(response), AS_TUPLE);
  if (ec) {
    log("WS upgrade error: " + ec.message());
    co_return UpgradeOutcome::Closed;
  }
  auto socket = onPlainLoop(stream.release_socket());
  if (!socket) co_return UpgradeOutcome::Closed;
  // The temporary shared pointer dies with this statement, so the connection lives on only through
  // references taken during arrive().
  std::make_shared<GameConnection>(app, std::move(*socket), std::move(clientID), extensions.has_value())->arrive();
  co_return UpgradeOutcome::TakenOver;
}

}  // namespace

// `app` is captured by reference and must outlive the handler; `stream` and `request` must stay
// alive until the returned awaitable finishes.
UpgradeHandler handleConnections(App& app) {
  return [&app](beast::tcp_stream& stream, const http::request_header<>& request, std::size_t bytesWaiting) {
    return upgrade(app, stream, request, bytesWaiting);
  };
}
