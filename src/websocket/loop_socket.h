#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "websocket/connection.h"

// The HTTP side runs each socket on a strand; a WebSocket connection orders its own work
// with its send guard, so its socket moves to the plain event loop and skips the strand
// on every event. Empty when the socket cannot be moved (it failed meanwhile).
std::optional<Connection::Socket> onPlainLoop(boost::asio::ip::tcp::socket socket);
