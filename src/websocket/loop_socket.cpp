/*
 * Moves a connected TCP socket from its strand to the event loop beneath by releasing the
 * descriptor and wrapping it again.
 */
#include "websocket/loop_socket.h"

#include <boost/asio/strand.hpp>
#include <stdexcept>

namespace asio = boost::asio;

std::optional<Connection::Socket> onPlainLoop(asio::ip::tcp::socket socket) {
  using Loop = asio::io_context::executor_type;
  const auto& executor = socket.get_executor();
  std::optional<Loop> loop;
  if (const auto* strand = executor.target<asio::strand<Loop>>()) loop = strand->get_inner_executor();
  if (const auto* plain = executor.target<Loop>()) loop = *plain;
  if (!loop) throw std::logic_error("a WebSocket connection needs a socket of the event loop");
  boost::system::error_code ec;
  // Read before release, after which the old socket has no endpoint to ask. On an error the
  // by-value socket closes itself.
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return std::nullopt;
  const int fd = socket.release(ec);
  if (ec) return std::nullopt;
  return Connection::Socket(*loop, protocol, fd);
}
