#include "http/connection.h"

#include <algorithm>
#include <array>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <optional>

#include "http/as_tuple.h"
#include "http/field_value.h"
#include "http/framing.h"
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
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), AS_TUPLE);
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
  auto [ec, n] = co_await http::async_read(socket, buffer, parser, AS_TUPLE);
  (void)n;
  co_return !ec && !deadline.expired();
}

// What one connection keeps from request to request; its buffers are reused, so a
// steady stream of requests allocates little.
struct ConnectionState {
  ConnectionState(const ConnectionContext& context, tcp::socket socket)
      : context(context), stream(std::move(socket)) {}

  const ConnectionContext& context;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<RequestParser> parser;
  Route target;
  Reply reply;
  std::string pending;
};

// What follows once a request has been looked at.
enum class Next {
  Write,     // `reply` holds the answer
  ReadNext,  // nothing to write: the next request may come (a refused upgrade)
  Close,     // close the socket without a word
  Abandon,   // the socket belongs to a WebSocket session now
};

// Waits for the first bytes of the next request, unless some are buffered already.
// False when the client leaves or stays idle too long.
asio::awaitable<bool> awaitNextRequest(ConnectionState& c) {
  if (c.buffer.size() != 0) co_return true;
  if (c.buffer.capacity() > KEPT_BUFFER_BYTES) c.buffer.shrink_to_fit();
  c.stream.expires_after(c.context.limits.idleTimeout);
  auto [ec, n] = co_await c.stream.async_read_some(c.buffer.prepare(1024), AS_TUPLE);
  if (ec) co_return false;
  c.buffer.commit(n);
  co_return true;
}

asio::awaitable<error_code> readHeader(ConnectionState& c) {
  const HttpLimits& limits = c.context.limits;
  c.parser.emplace();
  c.parser->header_limit(static_cast<std::uint32_t>(limits.headerBytes));
  // Any announced length is taken here; dropBody decides what is read.
  c.parser->body_limit(boost::none);
  c.stream.expires_after(limits.headerTimeout);
  auto [ec, n] = co_await http::async_read_header(c.stream, c.buffer, *c.parser, AS_TUPLE);
  (void)n;
  c.stream.expires_never();
  co_return ec;
}

FileRequest fileRequestOf(const http::request_header<>& req, const Route& target) {
  FileRequest fr;
  fr.path = target.path;
  fr.query = target.query;
  fr.getOrHead = req.method() == http::verb::get || req.method() == http::verb::head;
  fr.conditions.ifMatch = firstFieldValue(req, http::field::if_match);
  fr.conditions.ifNoneMatch = firstFieldValue(req, http::field::if_none_match);
  fr.conditions.ifModifiedSince = firstFieldValue(req, http::field::if_modified_since);
  fr.conditions.ifUnmodifiedSince = firstFieldValue(req, http::field::if_unmodified_since);
  fr.range = firstFieldValue(req, http::field::range);
  fr.ifRange = firstFieldValue(req, http::field::if_range);
  return fr;
}

// Hands a request for "/ws" to the upgrade hook. A refusal keeps the connection when
// the request's body, if any, can be dropped; `close`: the client asked to close.
asio::awaitable<Next> answerUpgrade(ConnectionState& c, bool bodyFollows, bool close) {
  const HttpLimits& limits = c.context.limits;
  // The handshake answer (a refusal, or the switch) gets the same bound as any
  // response write.
  c.stream.expires_after(limits.writeStallTimeout);
  const UpgradeOutcome outcome = co_await c.context.upgrade(c.stream, c.parser->get(), c.buffer.size());
  // The hook wrote its own answer: the switch, or a refusal, which is always a 4xx.
  if (outcome == UpgradeOutcome::TakenOver) {
    c.context.counters.countResponse(101);
    co_return Next::Abandon;
  }
  if (outcome == UpgradeOutcome::Refused) c.context.counters.countResponse(400);
  c.stream.expires_never();
  if (outcome == UpgradeOutcome::Refused &&
      (!bodyFollows || (!close && co_await dropBody(c.stream.socket(), c.buffer, *c.parser, limits)))) {
    co_return Next::ReadNext;
  }
  co_return Next::Close;
}

// Answers a request whose header was read whole.
asio::awaitable<Next> answerRequest(ConnectionState& c, WriteOptions& options) {
  const auto& req = c.parser->get();
  const bool bodyFollows = !c.parser->is_done();
  const auto hosts = req.count(http::field::host);
  // The parser takes only HTTP/1.0 and 1.1; 1.1 requires exactly one Host.
  if (hosts > 1 || (req.version() == 11 && hosts == 0)) {
    textReply(c.reply, 400);
    co_return Next::Write;
  }
  // Still closing (options.close): what follows the header may be a hidden request.
  if (const unsigned refusal = framingRefusal(req)) {
    textReply(c.reply, refusal);
    co_return Next::Write;
  }
  options.close = !req.keep_alive();
  options.withBody = req.method() != http::verb::head;
  route(req.target(), req.method() == http::verb::connect, c.target);
  const bool answeredHere = c.target.kind == RouteKind::Static || c.target.kind == RouteKind::Redirect;
  if (bodyFollows && answeredHere && !options.close) {
    options.close = !co_await dropBody(c.stream.socket(), c.buffer, *c.parser, c.context.limits);
  }
  options.keepAliveFor10 = !options.close && req.version() == 10;
  switch (c.target.kind) {
    case RouteKind::WebSocket:
      co_return co_await answerUpgrade(c, bodyFollows, options.close);
    case RouteKind::BadRequest:
      textReply(c.reply, 400);
      options.close = true;
      break;
    case RouteKind::Redirect:
      redirectReply(c.reply, c.target.location);
      break;
    case RouteKind::Static:
      serveFile(c.context.rootFd, fileRequestOf(req, c.target), c.reply);
      break;
  }
  co_return Next::Write;
}

// Reads the next request header and answers it. An answer to a request that could
// not be read closes the connection.
asio::awaitable<Next> readAndAnswer(ConnectionState& c, WriteOptions& options) {
  const error_code readError = co_await readHeader(c);
  options.close = true;
  if (readError == http::error::header_limit) {
    textReply(c.reply, 431);
  } else if (isMalformed(readError)) {
    textReply(c.reply, 400);
  } else if (readError) {
    co_return Next::Close;  // the client left or took too long
  } else {
    co_return co_await answerRequest(c, options);
  }
  co_return Next::Write;
}

}  // namespace

asio::awaitable<void> serveConnection(const ConnectionContext& context, tcp::socket socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // Our own writes (send, sendfile) must never block the thread.
  socket.native_non_blocking(true, ignored);
  ConnectionState c(context, std::move(socket));

  bool lingerAtClose = false;
  for (bool first = true;; first = false) {
    if (!first && !co_await awaitNextRequest(c)) break;
    WriteOptions options;
    const Next next = co_await readAndAnswer(c, options);
    if (next == Next::Abandon) co_return;
    if (next == Next::ReadNext) continue;
    if (next == Next::Close) break;
    options.stallLimit = context.limits.writeStallTimeout;
    const error_code writeError = co_await writeReply(c.stream.socket(), c.reply, options, c.pending);
    c.reply.file.reset();
    if (writeError) break;
    context.counters.countResponse(c.reply.status);
    if (options.close) {
      lingerAtClose = true;
      break;
    }
  }
  if (lingerAtClose) {
    co_await lingeringClose(c.stream, std::min(MAX_LINGER, context.limits.headerTimeout));
  } else {
    c.stream.socket().close(ignored);
  }
}
