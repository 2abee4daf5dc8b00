#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>

#include "http/http_counters.h"
#include "http/upgrade.h"

// Bounds on a client that are ours to choose; tests shorten the times.
struct HttpLimits {
  std::size_t headerBytes = 64 * 1024;
  std::chrono::milliseconds headerTimeout{30'000};  // from the first byte of a request header
  std::chrono::milliseconds idleTimeout{120'000};   // between requests on a kept-alive connection
  // A request body we do not use is read and dropped, so that the connection can carry
  // the next request, when it is at most this large and arrives within bodyTimeout of
  // its header; otherwise the response closes the connection.
  std::size_t droppedBodyBytes = 256 * 1024;
  std::chrono::milliseconds bodyTimeout{30'000};
  // A response write during which the client takes none of our bytes for this long
  // ends the connection (and frees the file being sent).
  std::chrono::milliseconds writeStallTimeout{60'000};
};

// What every connection of one server shares; read-only while it serves, but for the
// counters.
struct ConnectionContext {
  UpgradeHandler upgrade;
  int rootFd;
  HttpLimits limits;
  HttpCounters& counters;
};

// Serves the requests of one accepted connection, one after another, until the
// client leaves, a bound is exceeded, or the socket passes to a WebSocket session.
// Runs on the socket's strand; reports nothing (failures end the connection).
boost::asio::awaitable<void> serveConnection(const ConnectionContext& context,
                                             boost::asio::ip::tcp::socket socket);
