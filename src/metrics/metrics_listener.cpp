/*
 * Serves the metrics text over HTTP with coroutines on the io_context it is given. open() has to
 * succeed before start(), which launches a single accept loop. The loop hands each accepted socket
 * to a coroutine of its own, which reads a request, has answer() build the response, writes it and
 * repeats while the connection is kept alive. Those coroutines hold the exposition through a
 * shared_ptr and use nothing else of the listener. stop() closes the acceptor, which ends the
 * loop, while connections already open run on until they finish or time out.
 */
#include "metrics/metrics_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/accept_backoff.h"
#include "http/as_tuple.h"
#include "server/log.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// A scrape request is a line and a few fields.
constexpr std::uint32_t HEADER_LIMIT = 8 * 1024;
// Longer than Prometheus' usual scrape interval would keep a socket per scraper for
// little gain; a scraper that comes back later connects again.
constexpr auto IDLE_LIMIT = std::chrono::seconds(30);

using Response = http::response<http::string_body>;

Response answer(const http::request<http::empty_body>& request, const MetricsListener::Exposition& exposition) {
  const std::string_view target = request.target();
  // The query is cut off before the comparison, so "/metrics?x=1" counts as a scrape. Without a
  // '?' find() gives npos and substr() keeps the whole target.
  const bool scrape = request.method() == http::verb::get && target.substr(0, target.find('?')) == "/metrics";
  Response response{scrape ? http::status::ok : http::status::not_found, request.version()};
  if (scrape) {
    response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    response.body() = exposition();
  } else {
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "404 page not found\n";
  }
  // The client's wish to keep the connection is copied here, and serveScrapes() reads it back to
  // decide whether to loop. prepare_payload() derives Content-Length from the body, so it has to
  // follow the last change to the body.
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

asio::awaitable<void> serveScrapes(tcp::socket socket, std::shared_ptr<const MetricsListener::Exposition> exposition) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // A parser takes in one message, so each request needs a new one. The buffer stays outside the
    // loop because it may already hold the start of the next request.
    http::request_parser<http::empty_body> parser;
    parser.header_limit(HEADER_LIMIT);
    // One deadline spans the wait for the request, its reading and the writing of the answer: a
    // request that is complete after 29 seconds leaves 1 second for the write.
    stream.expires_after(IDLE_LIMIT);
    auto [readError, readBytes] = co_await http::async_read(stream, buffer, parser, AS_TUPLE);
    // A closed peer, a passed deadline, an oversized header and an unexpected body all end here,
    // without a response.
    if (readError) break;
    Response response = answer(parser.get(), *exposition);
    auto [writeError, written] = co_await http::async_write(stream, response, AS_TUPLE);
    if (writeError || !response.keep_alive()) break;
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

std::string describe(const tcp::endpoint& endpoint) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

MetricsListener::MetricsListener(asio::io_context& io, Exposition exposition)
    : io_(io), exposition_(std::make_shared<const Exposition>(std::move(exposition))), acceptor_(io) {}

std::error_code MetricsListener::open(const tcp::endpoint& endpoint, std::string& failure) {
  // Closes the acceptor so that a failed open() leaves no half-prepared socket. The close reports
  // into its own variable, which keeps `ec` as the step's error.
  auto fail = [&](const char* step, const error_code& ec) -> std::error_code {
    failure = "cannot listen for metrics on " + describe(endpoint) + ": " + step + ": " + ec.message();
    error_code ignored;
    acceptor_.close(ignored);
    return ec;
  };
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return fail("open", ec);
  // Has to come before bind() to have an effect; it lets a restarted server bind while old
  // connections on the port are still in TIME_WAIT.
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail("reuse address", ec);
  acceptor_.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return {};
}

unsigned short MetricsListener::port() const {
  error_code ec;
  // On an acceptor that is not open, local_endpoint() gives a default endpoint, so the result is
  // 0.
  return acceptor_.local_endpoint(ec).port();
}

void MetricsListener::start() { asio::co_spawn(acceptor_.get_executor(), acceptLoop(), asio::detached); }

void MetricsListener::stop() {
  // The close is only queued, so stop() returns before it happens, and the listener must live
  // until the handler has run.
  asio::post(acceptor_.get_executor(), [this] {
    error_code ignored;
    acceptor_.close(ignored);
  });
}

asio::awaitable<void> MetricsListener::acceptLoop() {
  asio::steady_timer pauseTimer(io_);
  std::chrono::milliseconds pause{0};
  for (;;) {
    // Each socket gets a new strand, so its reads, writes and timeouts never run at the same time,
    // even with several threads on the io_context.
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_), AS_TUPLE);
    if (!ec) {
      pause = std::chrono::milliseconds{0};
      // Taken before the call below, since the order in which arguments are evaluated is not fixed
      // and the socket is moved there.
      auto executor = socket.get_executor();
      asio::co_spawn(executor, serveScrapes(std::move(socket), exposition_), asio::detached);
      continue;
    }
    // Closing the acceptor completes the pending accept with this error; it is the normal end of
    // the loop.
    if (ec == asio::error::operation_aborted) co_return;
    if (!isTemporaryAcceptError(ec)) {
      log("metrics: accept failed: " + ec.message() + "; no more metrics are served");
      co_return;
    }
    // The next pause is worked out from the last one, which is 0 for the first failure after a
    // successful accept.
    pause = nextAcceptPause(pause);
    pauseTimer.expires_after(pause);
    co_await pauseTimer.async_wait(AS_TUPLE);
  }
}
