#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>

#include <cstddef>
#include <functional>

// What became of a request for "/ws".
enum class UpgradeOutcome {
  Refused,    // a refusal response went out; the request loop may read the next request
  Closed,     // the request loop must close the connection
  TakenOver,  // the socket now belongs to a WebSocket session; the request loop ends
};

// Answers a request for "/ws" whose header has been read from the stream; the last
// argument is how many bytes the client sent beyond the header. The HTTP layer is given
// this hook and knows nothing of what lies behind it.
using UpgradeHandler = std::function<boost::asio::awaitable<UpgradeOutcome>(
    boost::beast::tcp_stream&, const boost::beast::http::request_header<>&, std::size_t)>;
