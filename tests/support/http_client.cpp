/*
 * Speaks HTTP/1.1 over a blocking socket and parses replies just far enough for tests to check
 * them. Received bytes gather in buffered_, which fill() extends and read() and readExactly()
 * consume from the front, so bytes beyond one response stay for the next call. Failures to connect
 * or send throw, while a read that gets nothing more returns what it has.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int READ_TIMEOUT_MS = 5000;

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // may hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalNoCase(n, name)) return v;
  }
  // An absent field and an empty one look the same here; has() tells them apart.
  return {};
}

bool HttpResponse::has(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalNoCase(h.first, name)) return true;
  }
  return false;
}

RawClient::RawClient(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first because close() may overwrite errno.
    int err = errno;
    ::close(fd_);
    throw std::runtime_error(std::string("connect: ") + std::strerror(err));
  }
}

RawClient RawClient::adopt(int fd) {
  RawClient c;
  c.fd_ = fd;
  return c;
}

// The source keeps -1, so its destructor does not close the descriptor now owned here.
RawClient::RawClient(RawClient&& o) noexcept : fd_(o.fd_), buffered_(std::move(o.buffered_)) { o.fd_ = -1; }

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool RawClient::fill() {
  pollfd p{fd_, POLLIN, 0};
  // The limit applies to each wait, so a response that trickles in may take longer than this in
  // total.
  if (::poll(&p, 1, READ_TIMEOUT_MS) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffered_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// The status is stored last, so every early return leaves it at 0, even when headers were already
// parsed.
HttpResponse RawClient::read(bool toHead) {
  HttpResponse r;
  std::size_t end;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return r;
  }
  std::string_view head(buffered_.data(), end);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  // Twelve characters are the nine of "HTTP/1.1 " plus a three-digit code, which substr(9, 3)
  // takes out.
  if (statusLine.size() < 12 || statusLine.substr(0, 9) != "HTTP/1.1 ") {
    ADD_FAILURE() << "bad status line: " << statusLine;
    return r;
  }
  int status = std::stoi(std::string(statusLine.substr(9, 3)));
  // The head ends before the blank line, so its last line has no CRLF. For "HTTP/1.1 200 OK\r\nA:
  // b", lineEnd is 15, 17 characters are dropped, and the next find gives npos: "A: b" is parsed
  // and the loop ends.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      ADD_FAILURE() << "bad header line: " << line;
      return r;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  // Must follow the parsing, since head is a view into buffered_; the headers in r are copies.
  buffered_.erase(0, end + 4);
  std::size_t length = 0;
  // Replies to HEAD and 304 may state a length yet carry no body, and waiting for one would run
  // into the timeout.
  if (!toHead && status != 304 && r.has("Content-Length")) length = std::stoull(r.header("Content-Length"));
  while (buffered_.size() < length) {
    if (!fill()) return r;
  }
  r.body = buffered_.substr(0, length);
  buffered_.erase(0, length);
  r.status = status;
  return r;
}

HttpResponse RawClient::roundTrip(std::string_view request, bool toHead) {
  send(request);
  return read(toHead);
}

bool RawClient::closedWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Bytes read earlier say nothing about whether the connection closes.
  buffered_.clear();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;  // end of stream or reset
  }
}

std::string RawClient::readExactly(std::size_t n) {
  while (buffered_.size() < n) {
    if (!fill()) break;
  }
  // After a timeout or end of stream this is shorter than n, and erasing out.size() matches what
  // was taken.
  std::string out = buffered_.substr(0, n);
  buffered_.erase(0, out.size());
  return out;
}

std::string httpRequest(std::string_view method, std::string_view target, std::string_view extraHeaders) {
  std::string r;
  r.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: test\r\n");
  // Each extra line must bring its own CRLF, because the blank line that ends the head follows
  // directly.
  r.append(extraHeaders);
  r.append("\r\n");
  return r;
}
