#include "http/reply_writer.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <ctime>

#include "http/as_tuple.h"
#include "http/socket_deadline.h"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {


// File bodies up to this size are read and sent with the head in one call;
// larger ones go by sendfile.
constexpr std::uint64_t INLINE_FILE_BYTES = 32 * 1024;

// A file body yields the thread after this many bytes, so that one fast reader of
// a large file does not keep the other connections of its thread waiting.
constexpr std::uint64_t BYTES_BEFORE_YIELD = 4 * 1024 * 1024;

error_code lastError() { return error_code(errno, boost::system::system_category()); }

// Where a response is put together. It is per thread, so idle connections hold no
// such buffer; it is only ever used between two suspensions of a coroutine, since
// a coroutine may resume on another thread.
std::string& scratch() {
  thread_local std::string s;
  return s;
}

// Waits until the socket takes more bytes. A reader that takes none of what is
// queued for it within `limit` gets timed_out: it would hold its connection and the
// file being sent for ever.
asio::awaitable<error_code> waitWritable(tcp::socket& socket, std::chrono::milliseconds limit) {
  SocketDeadline deadline(socket, limit, SocketDeadline::Kind::SendProgress);
  auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, AS_TUPLE);
  if (deadline.expired()) co_return make_error_code(boost::system::errc::timed_out);
  co_return ec;
}

// Sends what the socket takes now, without waiting; advances `sent`.
error_code sendSome(tcp::socket& socket, std::string_view data, std::size_t& sent, bool more) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  while (sent < data.size()) {
    ssize_t n = ::send(socket.native_handle(), data.data() + sent, data.size() - sent, flags);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return lastError();
    break;
  }
  return {};
}

// Sends `data` whole. Most responses fit the socket's buffer and leave at once,
// without suspending; whatever is left is copied to `pending` (so `data` may be
// the scratch buffer) and sent as the socket takes it.
asio::awaitable<error_code> sendText(tcp::socket& socket, std::string_view data, std::string& pending,
                                     bool more, std::chrono::milliseconds stallLimit) {
  std::size_t sent = 0;
  if (error_code ec = sendSome(socket, data, sent, more)) co_return ec;
  if (sent == data.size()) co_return error_code{};
  pending.assign(data.substr(sent));
  sent = 0;
  error_code ec;
  while (sent < pending.size()) {
    if ((ec = co_await waitWritable(socket, stallLimit))) break;
    if ((ec = sendSome(socket, pending, sent, more))) break;
  }
  pending.clear();
  co_return ec;
}

asio::awaitable<error_code> sendFileRange(tcp::socket& socket, int fd, std::uint64_t offset,
                                          std::uint64_t length, std::chrono::milliseconds stallLimit) {
  auto off = static_cast<off_t>(offset);
  std::uint64_t sinceYield = 0;
  while (length > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    ssize_t n = ::sendfile(socket.native_handle(), fd, &off, chunk);
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
      sinceYield += static_cast<std::uint64_t>(n);
      if (sinceYield >= BYTES_BEFORE_YIELD && length > 0) {
        sinceYield = 0;
        co_await asio::post(socket.get_executor(), asio::use_awaitable);
      }
      continue;
    }
    if (n == 0) {
      // The file shrank after its length was announced; the connection must end.
      co_return make_error_code(boost::system::errc::io_error);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return lastError();
    if (error_code ec = co_await waitWritable(socket, stallLimit)) co_return ec;
  }
  co_return error_code{};
}

// Appends `length` bytes of `fd` from `offset`; false when the file ended early.
bool appendFileBytes(std::string& out, int fd, std::uint64_t offset, std::uint64_t length) {
  std::size_t at = out.size();
  out.resize(at + length);
  while (length > 0) {
    ssize_t n = ::pread(fd, out.data() + at, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

asio::awaitable<error_code> writeReply(tcp::socket& socket, const Reply& reply, WriteOptions options,
                                       std::string& pending) {
  std::string& head = scratch();
  head.clear();
  appendHead(head, reply, options.close, options.keepAliveFor10, std::time(nullptr));
  const auto stallLimit = options.stallLimit;
  if (!options.withBody || reply.status == 304) co_return co_await sendText(socket, head, pending, false, stallLimit);
  if (!reply.fromFile()) {
    head.append(reply.body);
    co_return co_await sendText(socket, head, pending, false, stallLimit);
  }

  std::uint64_t fileBytes = 0;
  for (std::size_t i = 0; i < reply.partCount; ++i) fileBytes += reply.parts[i].length;
  if (fileBytes <= INLINE_FILE_BYTES) {
    for (std::size_t i = 0; i < reply.partCount; ++i) {
      const FilePart& p = reply.parts[i];
      head.append(p.prefix);
      if (!appendFileBytes(head, reply.file.get(), p.offset, p.length)) {
        co_return make_error_code(boost::system::errc::io_error);
      }
    }
    head.append(reply.trailer);
    co_return co_await sendText(socket, head, pending, false, stallLimit);
  }

  // The head (and a part's prefix) is held back with MSG_MORE so it shares a
  // packet with the first file bytes.
  for (std::size_t i = 0; i < reply.partCount; ++i) {
    const FilePart& p = reply.parts[i];
    std::string& text = scratch();
    if (i > 0) text.clear();
    text.append(p.prefix);
    if (error_code ec = co_await sendText(socket, text, pending, true, stallLimit)) co_return ec;
    if (error_code ec = co_await sendFileRange(socket, reply.file.get(), p.offset, p.length, stallLimit)) co_return ec;
  }
  co_return co_await sendText(socket, reply.trailer, pending, false, stallLimit);
}
