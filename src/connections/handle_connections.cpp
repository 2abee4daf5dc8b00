#include "connections/handle_connections.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>

#include "server/app.h"

namespace asio = boost::asio;

asio::awaitable<UpgradeOutcome> handleUpgradeRequest(
    App&, boost::beast::tcp_stream& stream, const boost::beast::http::request_header<>&,
    std::size_t) {
  static constexpr std::string_view refusal =
      "HTTP/1.1 400 Bad Request\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Sec-Websocket-Version: 13\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Length: 12\r\n"
      "\r\n"
      "Bad Request\n";
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(refusal),
                                             asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return ec ? UpgradeOutcome::Closed : UpgradeOutcome::Refused;
}
