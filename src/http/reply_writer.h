#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "http/reply.h"

struct WriteOptions {
  bool withBody = true;       // false for HEAD
  bool close = false;         // announce "Connection: close"
  bool keepAliveFor10 = false;
  // A reader that takes none of our bytes for this long loses its connection: the
  // write fails with timed_out.
  std::chrono::milliseconds stallLimit{60'000};
};

// Writes `reply` to `socket`: the head and small bodies in one send (file bodies up
// to 32 KiB are read into it), larger file bodies with sendfile(2), so a large file
// is never held in memory.
// `pending` holds bytes the socket could not take at once while they wait; it
// belongs to the connection. The socket must be in non-blocking mode and use a strand.
boost::asio::awaitable<boost::system::error_code> writeReply(boost::asio::ip::tcp::socket& socket,
                                                             const Reply& reply, WriteOptions options,
                                                             std::string& pending);
