#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>

#include "http/upgrade.h"

struct App;

// Handles a request for "/ws" whose header has been read from `stream`: derives the
// client ID, checks the handshake, answers it, and on success makes the socket a player's
// connection: counted, registered, sent the board, then read until it ends; then
// uncounted, the board broadcast, unregistered, closed. `bytesWaiting` is how many bytes
// the client sent beyond the header.
boost::asio::awaitable<UpgradeOutcome> handleUpgradeRequest(
    App& app, boost::beast::tcp_stream& stream,
    const boost::beast::http::request_header<>& request, std::size_t bytesWaiting);

// The hook through which the HTTP layer hands "/ws" requests to handleUpgradeRequest.
UpgradeHandler upgradeHandler(App& app);
