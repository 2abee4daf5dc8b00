#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One HTTP response as it came off the wire.
struct HttpResponse {
  int status = 0;  // 0: no complete response arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header field (name without regard to case); "" if absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// A blocking client on a raw socket to 127.0.0.1, for sending exact bytes.
// Every read gives up after a few seconds, so a server fault fails a test
// instead of hanging it.
class RawClient {
 public:
  explicit RawClient(unsigned short port);
  // Takes over a socket that is already connected (or connecting).
  static RawClient adopt(int fd);
  RawClient(RawClient&& o) noexcept;
  RawClient& operator=(RawClient&&) = delete;
  ~RawClient();

  void send(std::string_view bytes);
  // Reads one response; a response to HEAD carries no body whatever its length says.
  HttpResponse read(bool toHead = false);
  // Sends a request and reads its response.
  HttpResponse roundTrip(std::string_view request, bool toHead = false);
  // Whether the server closes the connection within `limit` (reading and
  // dropping whatever arrives before).
  bool closedWithin(std::chrono::milliseconds limit);
  // Reads `n` raw bytes (after any already buffered), for slow-reader tests.
  std::string readExactly(std::size_t n);
  int fd() const { return fd_; }

 private:
  RawClient() = default;
  bool fill();  // false on end of stream or timeout

  int fd_ = -1;
  std::string buffered_;
};

// "GET /path HTTP/1.1" with a Host field and any extra header lines ("Name: value\r\n").
std::string httpRequest(std::string_view method, std::string_view target, std::string_view extraHeaders = "");
