#include "http/connection.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <optional>

#include "http/reply.h"
#include "http/reply_writer.h"
#include "http/router.h"
#include "http/socket_deadline.h"
#include "http/static_files.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use = asio::as_tuple(asio::use_awaitable);

// How long a closing connection keeps reading what the client still sends, so
// that our last response is not wiped out by a reset before the client reads it.
constexpr std::chrono::milliseconds MAX_LINGER{1000};
constexpr std::size_t MAX_LINGER_BYTES = 64 * 1024;

// A buffer that grew for one large request header is not kept for a whole
// idle period.
constexpr std::size_t KEPT_BUFFER_BYTES = 16 * 1024;

// A request body that we never use: the parser takes its bytes (counting them against
// its body limit, undoing the chunked coding) and they go nowhere.
struct DroppedBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(error_code& ec) { ec = {}; }
  };
};
using RequestParser = http::request_parser<DroppedBody>;

std::optional<std::string_view> field(const http::fields& fields, http::field name) {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->value();
}

// A malformed request, as opposed to a connection that ended or timed out.
bool isMalformed(const error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more;
}

// Closes after our last response: no more sending, then drain the client's
// remaining bytes for a moment before the socket goes.
asio::awaitable<void> lingeringClose(beast::tcp_stream& stream, std::chrono::milliseconds linger) {
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 4096> sink;
  std::size_t drained = 0;
  stream.expires_after(linger);
  while (drained < MAX_LINGER_BYTES) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use);
    if (ec) break;
    drained += n;
  }
  stream.socket().close(ignored);
}

// Reads and drops the body of a request we answer without it, so that the connection
// can carry the next request. False when the body is larger than we take, when the
// client waits for "100 Continue" before sending it, or when it does not arrive in
// time; then the response closes the connection.
asio::awaitable<bool> dropBody(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser,
                               const HttpLimits& limits) {
  const auto length = parser.content_length();  // none when chunked
  if (length && *length > limits.droppedBodyBytes) co_return false;
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) co_return false;
  parser.body_limit(limits.droppedBodyBytes);
  // The socket stays open when the time runs out, for the response that closes.
  SocketDeadline deadline(socket, limits.bodyTimeout);
  auto [ec, n] = co_await http::async_read(socket, buffer, parser, use);
  (void)n;
  co_return !ec && !deadline.expired();
}

}  // namespace

asio::awaitable<void> serveConnection(const ConnectionContext& context, tcp::socket socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // Our own writes (send, sendfile) must never block the thread.
  socket.native_non_blocking(true, ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  std::optional<RequestParser> parser;
  Route target;
  Reply reply;
  std::string pending;
  const HttpLimits& limits = context.limits;

  bool lingerAtClose = false;
  for (bool first = true;; first = false) {
    if (!first && buffer.size() == 0) {
      if (buffer.capacity() > KEPT_BUFFER_BYTES) buffer.shrink_to_fit();
      stream.expires_after(limits.idleTimeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(1024), use);
      if (ec) break;
      buffer.commit(n);
    }
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    // Any announced length is taken here; dropBody decides what is read.
    parser->body_limit(boost::none);
    stream.expires_after(limits.headerTimeout);
    auto [readError, headerBytes] = co_await http::async_read_header(stream, buffer, *parser, use);
    (void)headerBytes;
    stream.expires_never();

    WriteOptions options;
    options.close = true;
    if (readError == http::error::header_limit) {
      textReply(reply, 431);
    } else if (isMalformed(readError)) {
      textReply(reply, 400);
    } else if (readError) {
      break;  // the client left or took too long
    } else {
      const auto& req = parser->get();
      const bool bodyFollows = !parser->is_done();
      const auto hosts = req.count(http::field::host);
      // The parser takes only HTTP/1.0 and 1.1; 1.1 requires exactly one Host.
      if (hosts > 1 || (req.version() == 11 && hosts == 0)) {
        textReply(reply, 400);
      } else {
        options.close = !req.keep_alive();
        options.withBody = req.method() != http::verb::head;
        route(req.target(), req.method() == http::verb::connect, target);
        const bool answeredHere = target.kind == RouteKind::Static || target.kind == RouteKind::Redirect;
        if (bodyFollows && answeredHere && !options.close) {
          options.close = !co_await dropBody(stream.socket(), buffer, *parser, limits);
        }
        options.keepAliveFor10 = !options.close && req.version() == 10;
        switch (target.kind) {
          case RouteKind::WebSocket: {
            // The handshake answer (a refusal, or the switch) gets the same bound as
            // any response write.
            stream.expires_after(limits.writeStallTimeout);
            const UpgradeOutcome outcome = co_await context.upgrade(stream, req, buffer.size());
            if (outcome == UpgradeOutcome::TakenOver) co_return;
            stream.expires_never();
            if (outcome == UpgradeOutcome::Refused &&
                (!bodyFollows || (!options.close && co_await dropBody(stream.socket(), buffer, *parser, limits)))) {
              continue;
            }
            stream.socket().close(ignored);
            co_return;
          }
          case RouteKind::BadRequest:
            textReply(reply, 400);
            options.close = true;
            break;
          case RouteKind::Redirect:
            redirectReply(reply, target.location);
            break;
          case RouteKind::Static: {
            FileRequest fr;
            fr.path = target.path;
            fr.query = target.query;
            fr.getOrHead = req.method() == http::verb::get || req.method() == http::verb::head;
            fr.conditions.ifMatch = field(req, http::field::if_match);
            fr.conditions.ifNoneMatch = field(req, http::field::if_none_match);
            fr.conditions.ifModifiedSince = field(req, http::field::if_modified_since);
            fr.conditions.ifUnmodifiedSince = field(req, http::field::if_unmodified_since);
            fr.range = field(req, http::field::range);
            fr.ifRange = field(req, http::field::if_range);
            serveFile(context.rootFd, fr, reply);
            break;
          }
        }
      }
    }

    options.stallLimit = limits.writeStallTimeout;
    error_code writeError = co_await writeReply(stream.socket(), reply, options, pending);
    reply.file.reset();
    if (writeError) break;
    if (options.close) {
      lingerAtClose = true;
      break;
    }
  }
  if (lingerAtClose) {
    co_await lingeringClose(stream, std::min(MAX_LINGER, limits.headerTimeout));
  } else {
    stream.socket().close(ignored);
  }
}
