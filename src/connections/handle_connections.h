#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <string>

struct App;

// What became of a request for "/ws".
enum class UpgradeOutcome {
  Refused,    // a refusal response went out; the request loop may read the next request
  Closed,     // the request loop must close the connection
  TakenOver,  // the socket now belongs to a WebSocket session; the request loop ends
};

// Handles a request for "/ws" whose header has been read from `stream`: derives the
// client ID, checks the handshake, answers it, and on success hands the socket to
// handleConnections. `bytesWaiting` is how many bytes the client sent beyond the header.
boost::asio::awaitable<UpgradeOutcome> handleUpgradeRequest(
    App& app, boost::beast::tcp_stream& stream,
    const boost::beast::http::request_header<>& request, std::size_t bytesWaiting);

// The life of one upgraded connection: counted, registered, sent the board, then its
// messages read until it fails; then uncounted, the board broadcast, unregistered, closed.
// `socket` must use a strand executor.
boost::asio::awaitable<void> handleConnections(App& app, boost::asio::ip::tcp::socket socket,
                                               std::string clientID);
