#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/accept_backoff.h"
#include "support/http_client.h"
#include "support/http_server_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes that differ from position to position, so a misplaced chunk shows.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class HttpConnectionTest : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    writeFile("hello.txt", "hello, world\n");
    writeFile("big.bin", big);
  }
  const std::string big = pattern(6 * 1024 * 1024 + 7);
};

TEST_F(HttpConnectionTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  RawClient c = connect();
  c.send(httpRequest("GET", "/hello.txt") + httpRequest("HEAD", "/hello.txt") + httpRequest("GET", "/missing") +
         httpRequest("GET", "/hello.txt"));
  HttpResponse a = c.read();
  HttpResponse b = c.read(true);
  HttpResponse m = c.read();
  HttpResponse d = c.read();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hello, world\n");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.header("Content-Length"), "13");
  EXPECT_EQ(m.status, 404);
  EXPECT_EQ(d.body, "hello, world\n");
  // And the connection still serves afterwards.
  EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
}

TEST_F(HttpConnectionTest, ConnectionHeaders) {
  struct Case {
    const char* name;
    std::string request;
    const char* connection;  // the response's Connection field
    bool staysOpen;
  } cases[] = {
      {"1.1 default", httpRequest("GET", "/hello.txt"), "", true},
      {"1.1 close", httpRequest("GET", "/hello.txt", "Connection: close\r\n"), "close", false},
      {"1.0 default", "GET /hello.txt HTTP/1.0\r\n\r\n", "close", false},
      {"1.0 keep-alive", "GET /hello.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", true},
      // Request bodies are not read, so nothing can follow one on the connection.
      {"body", httpRequest("POST", "/hello.txt", "Content-Length: 5\r\n") + "hello", "close", false},
  };
  for (const Case& k : cases) {
    RawClient c = connect();
    HttpResponse r = c.roundTrip(k.request);
    EXPECT_EQ(r.status, 200) << k.name;
    EXPECT_EQ(r.body, "hello, world\n") << k.name;
    EXPECT_EQ(r.header("Connection"), k.connection) << k.name;
    if (k.staysOpen) {
      EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200) << k.name;
    } else {
      EXPECT_TRUE(c.closedWithin(2s)) << k.name;
    }
  }
}

TEST_F(HttpConnectionTest, BadRequestsGetAnErrorAndTheConnectionCloses) {
  const std::string hugeField = "X-Big: " + std::string(70 * 1024, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"broken escape", httpRequest("GET", "/%zz"), 400},
      {"nul byte", httpRequest("GET", "/hello.txt%00.png"), 400},
      {"asterisk", httpRequest("OPTIONS", "*"), 400},
      {"authority", httpRequest("GET", "example.com:80"), 400},
      {"bad field", "GET / HTTP/1.1\r\nHost: a\r\nno colon here\r\n\r\n", 400},
      {"two lengths", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"version 2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 400},
      {"version 1.2", "GET / HTTP/1.2\r\nHost: a\r\n\r\n", 400},
      {"header too large", httpRequest("GET", "/", hugeField), 431},
  };
  for (const Case& k : cases) {
    RawClient c = connect();
    HttpResponse r = c.roundTrip(k.bytes);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.header("Connection"), "close") << k.name;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << k.name;
    EXPECT_EQ(r.body.substr(0, 4), std::to_string(k.status) + " ") << k.name;
    EXPECT_TRUE(c.closedWithin(2s)) << k.name;
  }
  EXPECT_EQ(get("/hello.txt").status, 200);
}

TEST_F(HttpConnectionTest, WebSocketPathGoesToTheUpgradeHandler) {
  // Only "/ws" itself reaches the handler, whose refusals carry the version field.
  struct Case {
    const char* target;
    bool upgradeHandler;
  } cases[] = {{"/ws", true}, {"/ws?room=1", true}, {"/ws/", false}, {"/Ws", false}};
  for (const Case& k : cases) {
    HttpResponse r = get(k.target);
    EXPECT_EQ(r.header("Sec-Websocket-Version") == "13", k.upgradeHandler) << k.target;
    if (!k.upgradeHandler) {
      EXPECT_EQ(r.status, 404) << k.target;
    }
  }
}

TEST_F(HttpConnectionTest, LargeFilesArriveWholeAndInRanges) {
  HttpResponse whole = get("/big.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream");
  ASSERT_EQ(whole.body.size(), big.size());
  EXPECT_TRUE(whole.body == big);

  HttpResponse part = get("/big.bin", "Range: bytes=1000000-2999999\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000000-2999999/" + std::to_string(big.size()));
  EXPECT_TRUE(part.body == big.substr(1000000, 2000000));

  HttpResponse parts = get("/big.bin", "Range: bytes=0-99999,-100000\r\n");
  EXPECT_EQ(parts.status, 206);
  const std::string b = parts.header("Content-Type").substr(std::string("multipart/byteranges; boundary=").size());
  const std::string total = std::to_string(big.size());
  EXPECT_TRUE(parts.body == "--" + b + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-99999/" + total +
                                "\r\n\r\n" + big.substr(0, 100000) + "\r\n--" + b +
                                "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                                std::to_string(big.size() - 100000) + "-" + std::to_string(big.size() - 1) + "/" + total +
                                "\r\n\r\n" + big.substr(big.size() - 100000) + "\r\n--" + b + "--\r\n");
}

TEST_F(HttpConnectionTest, ReadersThatStallOrLeaveHoldUpNobody) {
  // More stalled readers than the server has threads.
  std::vector<RawClient> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(connect());
    stalled.back().send(httpRequest("GET", "/big.bin"));
  }
  // A reader that leaves mid-file with a reset: the server must neither die of
  // SIGPIPE nor notice beyond that connection.
  {
    RawClient leaver = connect();
    leaver.send(httpRequest("GET", "/big.bin"));
    EXPECT_EQ(leaver.readExactly(1000).size(), 1000u);
    linger hard{1, 0};
    ::setsockopt(leaver.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  auto start = Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get("/hello.txt").body, "hello, world\n");
  EXPECT_LT(Clock::now() - start, 2s);
  // The stalled readers still get every byte once they read.
  HttpResponse late = stalled.front().read();
  EXPECT_TRUE(late.body == big);
}

TEST_F(HttpConnectionTest, HalfSentRequestsDelayNobody) {
  std::vector<RawClient> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(connect());
    stalled.back().send("GET /hello.txt HTTP/1.1\r\nHo");
  }
  auto start = Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get("/hello.txt").status, 200);
  EXPECT_LT(Clock::now() - start, 2s);
  // Finishing a stalled request still works (the default bound is 30 s).
  HttpResponse r = stalled.front().roundTrip("st: test\r\n\r\n");
  EXPECT_EQ(r.status, 200);
}

TEST_F(HttpConnectionTest, OutOfDescriptorsPausesAcceptingAndRecovers) {
  // Made before descriptors run out: connecting them needs no new one.
  std::vector<int> sockets;
  for (int i = 0; i < 3; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // UndefinedBehaviorSanitizer checks the first virtual call on each type with the
  // help of a pipe; the error calls the server makes below are made once here,
  // while descriptors are still there.
  boost::system::error_code noDescriptors = boost::asio::error::no_descriptors;
  ASSERT_TRUE(isTemporaryAcceptError(noDescriptors));
  ASSERT_EQ(noDescriptors.message(), "Too many open files");
  StderrCapture log;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : sockets) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Wait for the second failure in a row, then let the server have descriptors again.
  auto deadline = Clock::now() + 3s;
  while (log.text().find("10ms") == std::string::npos && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  for (int fd : sockets) {
    RawClient c = RawClient::adopt(fd);
    EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
  }
  const std::string text = log.text();
  EXPECT_NE(text.find(" accept failed: Too many open files; retrying in 5ms\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" accept failed: Too many open files; retrying in 10ms\n"), std::string::npos) << text;
}

// The server's end of the connection whose client end is `clientFd`. The server runs in
// this process, so its socket is among our descriptors: the one whose peer is the
// client's local address. -1 if there is none.
int serverEndOf(int clientFd) {
  sockaddr_storage client{};
  socklen_t clientLength = sizeof client;
  if (::getsockname(clientFd, reinterpret_cast<sockaddr*>(&client), &clientLength) != 0) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (fd == clientFd || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    if (peerLength == clientLength && std::memcmp(&peer, &client, clientLength) == 0) return fd;
  }
  return -1;
}

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

TEST_F(HttpConnectionTest, AcceptedSocketsProbeASilentPeer) {
  RawClient c = connect();
  ASSERT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
  const int fd = serverEndOf(c.fd());
  ASSERT_GE(fd, 0) << "no server socket whose peer is this client";
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  // Not the system's default: the test's own socket has it off.
  EXPECT_EQ(intOption(c.fd(), SOL_SOCKET, SO_KEEPALIVE), 0);
}

// The same server with short bounds, so that they can be waited out.
class HttpTimeoutTest : public HttpServerTest {
 protected:
  HttpTimeoutTest() : HttpServerTest(HttpLimits{64 * 1024, 200ms, 600ms}) {}
  void SetUp() override {
    HttpServerTest::SetUp();
    writeFile("hello.txt", "hello, world\n");
  }
};

TEST_F(HttpTimeoutTest, RequestHeaderMustArriveInTime) {
  struct Case {
    const char* name;
    const char* sent;
  } cases[] = {{"nothing at all", ""}, {"half a header", "GET /hello.txt HTTP/1.1\r\nHo"}};
  for (const Case& k : cases) {
    RawClient c = connect();
    if (*k.sent) c.send(k.sent);
    auto start = Clock::now();
    EXPECT_TRUE(c.closedWithin(3s)) << k.name;
    auto took = Clock::now() - start;
    EXPECT_GE(took, 150ms) << k.name;
    EXPECT_LT(took, 1s) << k.name;
  }
}

TEST_F(HttpTimeoutTest, TricklingHeaderDoesNotExtendTheBound) {
  RawClient c = connect();
  c.send("GET /hello.txt HTTP/1.1\r\n");
  auto start = Clock::now();
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    try {
      c.send("X-Slow: 1\r\n");
    } catch (const std::exception&) {
      closed = true;  // reset by the server
      break;
    }
    closed = c.closedWithin(50ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(HttpTimeoutTest, IdleConnectionIsClosedAfterItsOwnBound) {
  RawClient c = connect();
  EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
  // Longer than the header bound, shorter than the idle one: still open.
  EXPECT_FALSE(c.closedWithin(350ms));
  EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
  auto start = Clock::now();
  EXPECT_TRUE(c.closedWithin(3s));
  EXPECT_GE(Clock::now() - start, 500ms);
}

TEST(HttpServerOpen, ReportsTheStepThatFailed) {
  boost::asio::io_context io;
  const UpgradeHandler noUpgrade;
  const auto here = std::filesystem::temp_directory_path();
  HttpServer first(io, here, noUpgrade);
  std::string failure;
  ASSERT_FALSE(first.open({boost::asio::ip::make_address("127.0.0.1"), 0}, failure)) << failure;
  ASSERT_NE(first.port(), 0);

  HttpServer second(io, here, noUpgrade);
  std::error_code ec = second.open({boost::asio::ip::make_address("127.0.0.1"), first.port()}, failure);
  EXPECT_EQ(ec, std::errc::address_in_use);
  EXPECT_EQ(failure, "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": bind: Address already in use");

  HttpServer noRoot(io, here / "no-such-directory-for-http-tests", noUpgrade);
  ec = noRoot.open({boost::asio::ip::make_address("127.0.0.1"), 0}, failure);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_NE(failure.find("cannot open the file root"), std::string::npos) << failure;
}

}  // namespace
