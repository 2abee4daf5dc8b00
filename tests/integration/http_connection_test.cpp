/*
 * Drives the HTTP server through real loopback sockets and checks what comes back byte by byte,
 * and when the connection ends. Most tests walk a table of cases, each on a fresh connection, so a
 * case that closes its connection leaves the next one alone. One fixture keeps the default limits;
 * the other shortens them so that a test can wait them out and measure how long they took. The
 * server shares the process with the tests, which lets them count its open files, take its
 * descriptors away and read its log.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <chrono>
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
  // The fixed seed makes the same bytes on every run, and the unsigned arithmetic wraps modulo
  // 2^32 by definition.
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat quickly: its lowest
    // byte comes round again after 256 steps.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A body in the chunked coding, in chunks of at most `chunk` bytes.
std::string chunked(const std::string& body, std::size_t chunk, std::string_view trailer = "") {
  // "hello, world" in chunks of 5 becomes chunks of 5, 5 and 2 bytes and then the zero chunk. An
  // empty body gives the zero chunk alone. Sizes are written in hexadecimal, so 60000 goes out as
  // ea60.
  std::string out;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::size_t n = std::min(chunk, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out.append(size).append(body, at, n).append("\r\n");
  }
  // The last CRLF is the empty line that ends the trailer section, so each trailer field passed in
  // must bring a CRLF of its own.
  return out.append("0\r\n").append(trailer).append("\r\n");
}

// How many descriptors of this process are open on `file` (the server runs in it).
int descriptorsOpenOn(const std::filesystem::path& file) {
  // The links under /proc/self/fd hold resolved paths, so a root reached through a symlink would
  // not match unless it is resolved too. This throws if the file does not exist.
  const auto target = std::filesystem::canonical(file);
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // A descriptor can be closed between the listing and this read. The link then reads as an
    // empty path, which matches nothing, instead of throwing.
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError) == target) ++count;
  }
  return count;
}

// Asks the kernel for a small receive buffer, so that a reader that stops soon holds up
// the sender instead of taking a whole file into its buffer.
void shrinkReceiveBuffer(const RawClient& c) {
  const int bytes = 64 * 1024;
  // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
  ASSERT_EQ(::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes), 0);
}

class HttpConnectionTest : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    writeFile("hello.txt", "hello, world\n");
    writeFile("big.bin", big);
  }
  // Set when the fixture is constructed, so it is filled before SetUp writes it out. The odd 7
  // bytes leave a short last piece for any power-of-two block size.
  const std::string big = pattern(6 * 1024 * 1024 + 7);
};

TEST_F(HttpConnectionTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  RawClient c = connect();
  // Four requests leave in one send, so the server may read the later ones together with the first
  // and has to keep them until their turn.
  c.send(httpRequest("GET", "/hello.txt") + httpRequest("HEAD", "/hello.txt") + httpRequest("GET", "/missing") +
         httpRequest("GET", "/hello.txt"));
  HttpResponse a = c.read();
  // The answer to HEAD announces 13 bytes but carries none. Waiting for them here would swallow
  // the start of the 404 behind it.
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
      // A small body is read and dropped; the connection carries on.
      {"body", httpRequest("POST", "/hello.txt", "Content-Length: 5\r\n") + "hello", "", true},
  };
  for (const Case& k : cases) {
    RawClient c = connect();
    HttpResponse r = c.roundTrip(k.request);
    EXPECT_EQ(r.status, 200) << k.name;
    EXPECT_EQ(r.body, "hello, world\n") << k.name;
    EXPECT_EQ(r.header("Connection"), k.connection) << k.name;
    // An open connection is proved by a second answer on it, a closed one by its end being seen
    // within 2 s.
    if (k.staysOpen) {
      EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200) << k.name;
    } else {
      EXPECT_TRUE(c.closedWithin(2s)) << k.name;
    }
  }
}

TEST_F(HttpConnectionTest, SmallRequestBodiesAreReadAndDroppedAndTheConnectionKept) {
  // Makes /dir a directory, so that the request without the trailing slash is answered with a
  // redirect.
  writeFile("dir/a.txt", "a");
  // 256 KiB is 262144 bytes, the largest body still read and dropped; one byte more belongs to the
  // test of bodies not taken.
  const std::string largest(256 * 1024, 'b');
  struct Case {
    const char* name;
    std::string head;
    // Kept apart from the head so that the late variant can send the two in separate writes.
    std::string body;
    int status;
  } cases[] = {
      {"length", httpRequest("POST", "/hello.txt", "Content-Length: 5\r\n"), "hello", 200},
      {"chunked", httpRequest("POST", "/hello.txt", "Transfer-Encoding: chunked\r\n"), chunked("hello, world", 5), 200},
      {"chunked with trailer", httpRequest("PUT", "/hello.txt", "Transfer-Encoding: chunked\r\n"),
       chunked("hello", 2, "X-Checksum: 1\r\n"), 200},
      {"GET with a body", httpRequest("GET", "/hello.txt", "Content-Length: 3\r\n"), "abc", 200},
      {"largest length taken", httpRequest("POST", "/hello.txt", "Content-Length: 262144\r\n"), largest, 200},
      {"largest chunked taken", httpRequest("POST", "/hello.txt", "Transfer-Encoding: chunked\r\n"),
       chunked(largest, 60000), 200},
      {"redirect", httpRequest("POST", "/dir", "Content-Length: 5\r\n"), "hello", 301},
      {"missing file", httpRequest("POST", "/missing", "Content-Length: 5\r\n"), "hello", 404},
      {"refused upgrade", httpRequest("POST", "/ws", "Content-Length: 5\r\n"), "hello", 400},
  };
  for (const Case& k : cases) {
    // All in one write, the next request right behind the body; and the body late,
    // in a write of its own.
    for (bool late : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (late ? ", body late" : ", one write"));
      RawClient c = connect();
      HttpResponse r;
      if (late) {
        c.send(k.head);
        // Gives the server time to read the head by itself and start waiting for the body.
        std::this_thread::sleep_for(50ms);
        r = c.roundTrip(k.body);
      } else {
        c.send(k.head + k.body + httpRequest("GET", "/hello.txt"));
        r = c.read();
      }
      // The status depends on the request alone. A 301, 404 or 400 keeps the connection just as a
      // 200 does, as long as the body could be read to its end.
      EXPECT_EQ(r.status, k.status);
      EXPECT_EQ(r.header("Connection"), "");
      HttpResponse next = late ? c.roundTrip(httpRequest("GET", "/hello.txt")) : c.read();
      // Body bytes left unread would be parsed as the start of this request and spoil it, so a
      // clean 200 shows that the body was dropped exactly to its last byte.
      EXPECT_EQ(next.status, 200);
      EXPECT_EQ(next.body, "hello, world\n");
    }
  }
}

TEST_F(HttpConnectionTest, RequestBodiesNotTakenCloseTheConnection) {
  // Only what is sent here reaches the server: it answers without reading further.
  struct Case {
    const char* name;
    // The body of 262145 bytes in chunks of 64 KiB makes four full chunks and a fifth of one byte,
    // so the limit is passed only by the very last chunk. No total length announces it beforehand.
    std::string bytes;
  } cases[] = {
      {"one byte too long", httpRequest("POST", "/hello.txt", "Content-Length: 262145\r\n") + "abc"},
      {"far too long", httpRequest("POST", "/hello.txt", "Content-Length: 10000000000\r\n")},
      {"chunked, too long", httpRequest("POST", "/hello.txt", "Transfer-Encoding: chunked\r\n") +
                                chunked(std::string(256 * 1024 + 1, 'c'), 64 * 1024)},
      {"broken chunk", httpRequest("POST", "/hello.txt", "Transfer-Encoding: chunked\r\n") + "zz\r\nhello\r\n"},
      {"waits for 100-continue", httpRequest("POST", "/hello.txt", "Content-Length: 5\r\nExpect: 100-continue\r\n")},
      {"client closes", httpRequest("POST", "/hello.txt", "Content-Length: 5\r\nConnection: close\r\n") + "hello"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c = connect();
    HttpResponse r = c.roundTrip(k.bytes);
    // Not taking the body is no error for the request: the file is still served. Only the
    // connection is given up, since the next request could not be found behind an unread body.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello, world\n");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.closedWithin(3s));
  }
}

TEST_F(HttpConnectionTest, BadRequestsGetAnErrorAndTheConnectionCloses) {
  // One field of 70 KiB takes the header past its bound by itself, whatever the other fields add.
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
    // The error text begins with its own status, for example "400 ".
    EXPECT_EQ(r.body.substr(0, 4), std::to_string(k.status) + " ") << k.name;
    EXPECT_TRUE(c.closedWithin(2s)) << k.name;
  }
  // Twelve refused connections must leave the server serving others as before.
  EXPECT_EQ(get("/hello.txt").status, 200);
}

TEST_F(HttpConnectionTest, AmbiguousBodyFramingIsRefusedAndNothingBehindItIsServed) {
  // Each request is followed by a second one hidden where a proxy that framed the body
  // otherwise would see body bytes. It must never be answered.
  const std::string hidden = httpRequest("GET", "/hello.txt");
  const std::string body = "hello";
  struct Case {
    const char* name;
    std::string fields;
    std::string body;
    // 501 is expected where chunked comes last with gzip before it: the framing is clear but the
    // coding is not one the server decodes. The other combinations contradict themselves, or name
    // codings that do not give a usable end, and get 400.
    int status;
  } cases[] = {
      {"unknown coding beside a length", "Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n", body, 400},
      {"chunked not last, beside a length", "Transfer-Encoding: chunked, identity\r\nContent-Length: 5\r\n", body,
       400},
      {"length before chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", chunked(body, 5), 400},
      {"chunked before a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", chunked(body, 5), 400},
      {"unknown coding alone", "Transfer-Encoding: xchunked\r\n", chunked(body, 5), 400},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", chunked(chunked(body, 5), 64), 400},
      {"coding we do not decode", "Transfer-Encoding: gzip, chunked\r\n", chunked(body, 5), 501},
      {"coding in a field of its own", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       chunked(body, 5), 501},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c = connect();
    HttpResponse r = c.roundTrip(httpRequest("POST", "/hello.txt", k.fields) + k.body + hidden);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.header("Connection"), "close");
    // Status 0 stands for no response at all, which is what the reader should find once the
    // refusal has been read.
    EXPECT_EQ(c.read().status, 0) << "a second response came";
    EXPECT_TRUE(c.closedWithin(2s));
  }
  // HTTP/1.0 knows no transfer coding: the body's end is unknown.
  RawClient c = connect();
  // Keep-alive is asked for on purpose. By default a 1.0 connection closes after one answer, and
  // then a missing second response would prove nothing about the framing.
  HttpResponse r = c.roundTrip("POST /hello.txt HTTP/1.0\r\nConnection: keep-alive\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 5) + hidden);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(c.read().status, 0) << "a second response came";
}

TEST_F(HttpConnectionTest, WebSocketPathGoesToTheUpgradeHandler) {
  // Only "/ws" itself reaches the handler, whose refusals carry the version field.
  struct Case {
    const char* target;
    bool upgradeHandler;
  } cases[] = {{"/ws", true}, {"/ws?room=1", true}, {"/ws/", false}, {"/Ws", false}};
  for (const Case& k : cases) {
    HttpResponse r = get(k.target);
    // The version field tells which side answered, whatever the status. The query is ignored when
    // the path is matched, while case and a trailing slash count; those misses are looked up as
    // files and end in 404.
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
  // Fatal, and ahead of the comparison of contents, which is a plain == inside EXPECT_TRUE: a
  // mismatch then does not print megabytes of binary data.
  ASSERT_EQ(whole.body.size(), big.size());
  EXPECT_TRUE(whole.body == big);

  // Both ends of a range are inclusive, so 1000000-2999999 is 2000000 bytes.
  HttpResponse part = get("/big.bin", "Range: bytes=1000000-2999999\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000000-2999999/" + std::to_string(big.size()));
  EXPECT_TRUE(part.body == big.substr(1000000, 2000000));

  // The second range is a suffix, the last 100000 bytes. With a file of 6291463 bytes it has to
  // come back as 6191463-6291462.
  HttpResponse parts = get("/big.bin", "Range: bytes=0-99999,-100000\r\n");
  EXPECT_EQ(parts.status, 206);
  // The boundary is the server's choice and is cut from behind the fixed prefix. substr throws if
  // the field is shorter than that prefix, which also fails the test.
  const std::string b = parts.header("Content-Type").substr(std::string("multipart/byteranges; boundary=").size());
  const std::string total = std::to_string(big.size());
  // The whole body is compared, delimiters included: the first has no CRLF before it, those after
  // a part do, and the last one ends in two more dashes.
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
    // The request is sent and nothing is read, so the response backs up towards the server.
    stalled.back().send(httpRequest("GET", "/big.bin"));
  }
  // A reader that leaves mid-file with a reset: the server must neither die of
  // SIGPIPE nor notice beyond that connection.
  {
    RawClient leaver = connect();
    leaver.send(httpRequest("GET", "/big.bin"));
    // Reading a little first makes sure that the response is under way when the connection goes.
    EXPECT_EQ(leaver.readExactly(1000).size(), 1000u);
    // Lingering switched on with a time of zero makes close() send a reset instead of an orderly
    // end. The close comes when leaver goes out of scope.
    linger hard{1, 0};
    ::setsockopt(leaver.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  auto start = Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get("/hello.txt").body, "hello, world\n");
  // The bound is for all ten requests together. A server thread blocked on a stalled reader would
  // show here.
  EXPECT_LT(Clock::now() - start, 2s);
  // The stalled readers still get every byte once they read.
  HttpResponse late = stalled.front().read();
  EXPECT_TRUE(late.body == big);
}

TEST_F(HttpConnectionTest, HalfSentRequestsDelayNobody) {
  std::vector<RawClient> stalled;
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(connect());
    // Cut inside a field name: "Ho" now and "st: test" later make up "Host: test".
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
  // open() returns the lowest free descriptor, so every number below this one is taken.
  int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  // The limit is one above the highest descriptor allowed, so with this value no new one can be
  // had, while those already open go on working. Only the soft limit changes; under an untouched
  // hard limit it can be raised again without privileges.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // These succeed although the server cannot accept: the kernel completes the handshake and queues
  // the connection on the listening socket. EXPECT rather than ASSERT, because returning here
  // would leave the whole process with the lowered limit.
  for (int fd : sockets) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Wait for the second failure in a row, then let the server have descriptors again.
  auto deadline = Clock::now() + 3s;
  while (log.text().find("10ms") == std::string::npos && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  // Restored even if the deadline passed without the message; the checks on the log below then
  // report the failure.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  for (int fd : sockets) {
    RawClient c = RawClient::adopt(fd);
    // Connections that waited in the queue through the pauses are served, not lost.
    EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
  }
  const std::string text = log.text();
  EXPECT_NE(text.find(" accept failed: Too many open files; retrying in 5ms\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" accept failed: Too many open files; retrying in 10ms\n"), std::string::npos) << text;
  std::uint64_t pauses = 0;
  // The step past each match keeps find() from returning the same one again. There may be more
  // than two pauses, so the counter is compared with the number logged and not with a fixed one.
  for (std::size_t at = 0; (at = text.find(" accept failed: ", at)) != std::string::npos; ++at) ++pauses;
  EXPECT_EQ(counters().acceptPauses.value(), pauses) << "one count per pause logged";
  // The three 200 answers are expected in this slot. It is polled because the client can have read
  // a response before the server gets round to counting it.
  EXPECT_TRUE(eventually([&] { return counters().responses[1].value() == sockets.size(); }))
      << "a response is counted once written";
}

// The same server with short bounds, so that they can be waited out.
class HttpTimeoutTest : public HttpServerTest {
 protected:
  static constexpr auto BODY_TIMEOUT = 300ms;
  static constexpr auto WRITE_STALL_TIMEOUT = 400ms;
  // The bounds all differ, and the lower limits checked in the tests build on that: a body cut off
  // after 250 ms or more, for instance, has outlasted the header bound of 200 ms.
  HttpTimeoutTest()
      : HttpServerTest(HttpLimits{.headerBytes = 64 * 1024,
                                  .headerTimeout = 200ms,
                                  .idleTimeout = 600ms,
                                  .bodyTimeout = BODY_TIMEOUT,
                                  .writeStallTimeout = WRITE_STALL_TIMEOUT}) {}
  void SetUp() override {
    HttpServerTest::SetUp();
    writeFile("hello.txt", "hello, world\n");
    writeFile("big.bin", big);
    writeFile("small.bin", small);
  }
  const std::string big = pattern(6 * 1024 * 1024 + 7);
  const std::string small = pattern(30 * 1024);  // sent with its head in one write
};

TEST_F(HttpTimeoutTest, RequestHeaderMustArriveInTime) {
  struct Case {
    const char* name;
    const char* sent;
  } cases[] = {{"nothing at all", ""}, {"half a header", "GET /hello.txt HTTP/1.1\r\nHo"}};
  for (const Case& k : cases) {
    RawClient c = connect();
    // In the first case not a byte is sent, so the bound has to run from the connection being made
    // and not from its first byte.
    if (*k.sent) c.send(k.sent);
    auto start = Clock::now();
    EXPECT_TRUE(c.closedWithin(3s)) << k.name;
    auto took = Clock::now() - start;
    // The clock here starts a little after the server's, so the measured time can fall short of
    // 200 ms; 50 ms are allowed for that.
    EXPECT_GE(took, 150ms) << k.name;
    EXPECT_LT(took, 1s) << k.name;
  }
}

TEST_F(HttpTimeoutTest, TricklingHeaderDoesNotExtendTheBound) {
  RawClient c = connect();
  c.send("GET /hello.txt HTTP/1.1\r\n");
  auto start = Clock::now();
  bool closed = false;
  // Forty rounds of 50 ms last about 2 s. If every line restarted the 200 ms bound, the connection
  // would outlive the loop and the test would fail.
  for (int i = 0; i < 40 && !closed; ++i) {
    // The server may close between two rounds, and then the send itself can fail; that counts as
    // closed too.
    try {
      c.send("X-Slow: 1\r\n");
    } catch (const std::exception&) {
      closed = true;  // reset by the server
      break;
    }
    // Serves as the pause between two lines as well as the check.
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
  // This request has to restart the idle bound. Counted from the first answer, 350 ms of the 600
  // are already gone and the connection would end about 250 ms from here, short of the 500 ms
  // demanded below.
  EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
  auto start = Clock::now();
  EXPECT_TRUE(c.closedWithin(3s));
  EXPECT_GE(Clock::now() - start, 500ms);
}

TEST_F(HttpTimeoutTest, BodyThatDoesNotArriveInTimeClosesTheConnection) {
  struct Case {
    const char* name;
    // The first case lacks 5 of its 10 bytes. The second has all its data but not the zero chunk,
    // so the server cannot know that the body is over.
    std::string sent;
  } cases[] = {
      {"half a body", httpRequest("POST", "/hello.txt", "Content-Length: 10\r\n") + "hello"},
      {"no last chunk", httpRequest("POST", "/hello.txt", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c = connect();
    auto start = Clock::now();
    HttpResponse r = c.roundTrip(k.sent);
    auto took = Clock::now() - start;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Connection"), "close");
    // The response is held until the body bound is up: 300 ms less 50 for the clocks. The request
    // is still answered with the file, but the connection cannot be reused.
    EXPECT_GE(took, BODY_TIMEOUT - 50ms);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(c.closedWithin(3s));
  }
}

TEST_F(HttpTimeoutTest, ReaderThatStopsReadingIsCutOffAndTheFileReleased) {
  struct Case {
    const char* name;
    const char* file;
    int requests;  // sent at once
    // The bodies alone, without heads: 300 times 30 KiB is 9216000 bytes. Both cases need more
    // than the socket buffers are expected to hold, or the server would finish without getting
    // stuck.
    std::size_t responseBodies;
  } cases[] = {
      {"a large file, sent by sendfile", "big.bin", 1, big.size()},
      {"small responses, one write each", "small.bin", 300, 300 * small.size()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RawClient c = connect();
    // Done before the request goes out, so that the response already meets the small buffer.
    shrinkReceiveBuffer(c);
    std::string requests;
    for (int i = 0; i < k.requests; ++i) requests += httpRequest("GET", std::string("/") + k.file);
    c.send(requests);
    ASSERT_EQ(c.readExactly(1000).size(), 1000u);
    // The reader stops here; the server gets stuck in the middle of a response, its
    // file open.
    const auto stopped = Clock::now();
    bool seenOpen = false;
    // Polled every millisecond because a small file is open only briefly until the server gets
    // stuck on one. The loop gives up after 1 s.
    while (!(seenOpen = descriptorsOpenOn(root_ / k.file) == 1) && Clock::now() - stopped < 1s) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(seenOpen);
    // Released for good: between two responses the file is closed for a moment too.
    constexpr auto OPEN = Clock::time_point::max();
    // Start of the present stretch with the file closed, or OPEN while there is none. Seeing the
    // file open again discards the stretch, and only one that lasts 300 ms ends the loop.
    auto closedSince = OPEN;
    while (Clock::now() - stopped < 5s) {
      const auto now = Clock::now();
      if (descriptorsOpenOn(root_ / k.file) > 0) {
        closedSince = OPEN;
      } else if (closedSince == OPEN) {
        closedSince = now;
      } else if (now - closedSince >= 300ms) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    // The loop also ends after 5 s. This catches a file still open at that point, the next check a
    // file closed too recently to count as released.
    ASSERT_NE(closedSince, OPEN) << "the file stays open";
    ASSERT_GE(Clock::now() - closedSince, 300ms) << "the file stays open";
    // Measured to the start of the closed stretch, so the 300 ms spent confirming it are not
    // counted.
    const auto took = closedSince - stopped;
    EXPECT_GE(took, WRITE_STALL_TIMEOUT - 50ms);
    EXPECT_LT(took, 3s);
    // What was already on its way still arrives, then the end: never the whole.
    std::string rest;
    while (rest.size() < k.responseBodies) {
      std::string more = c.readExactly(64 * 1024);
      if (more.empty()) break;
      rest += more;
    }
    // The 1000 bytes read before the stop are added back. The received bytes include response
    // heads, which responseBodies leaves out, so the check errs on the strict side.
    EXPECT_LT(rest.size() + 1000, k.responseBodies);
    EXPECT_TRUE(c.closedWithin(3s));
  }
  EXPECT_EQ(get("/hello.txt").status, 200);
}

TEST_F(HttpTimeoutTest, SlowReaderThatKeepsReadingKeepsItsConnection) {
  // 32 KiB every 25 ms, for longer than the bound: the server's send buffer drains too
  // slowly to turn writable within the bound, but the reader never stops taking bytes.
  RawClient c = connect();
  shrinkReceiveBuffer(c);
  c.send(httpRequest("GET", "/big.bin"));
  std::string received;
  const auto start = Clock::now();
  // Four times the bound is 1.6 s, at most 64 rounds of 32 KiB. That is 2 MiB, about a third of
  // the file, so the server is still sending when the loop ends.
  while (Clock::now() - start < 4 * WRITE_STALL_TIMEOUT) {
    std::string more = c.readExactly(32 * 1024);
    ASSERT_FALSE(more.empty());
    received += more;
    std::this_thread::sleep_for(25ms);
  }
  const std::size_t headEnd = received.find("\r\n\r\n");
  // Fatal because adding 4 to npos would wrap round to 3 and cut the body at a wrong place without
  // a word.
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_EQ(received.substr(0, 15), "HTTP/1.1 200 OK");
  std::string body = received.substr(headEnd + 4);
  ASSERT_LT(body.size(), big.size()) << "the file fitted the buffers: nothing was slowed down";
  while (body.size() < big.size()) {
    // Asks for no more than the body still lacks. The connection stays open afterwards, so waiting
    // for further bytes would only run into a timeout.
    std::string more = c.readExactly(std::min<std::size_t>(64 * 1024, big.size() - body.size()));
    if (more.empty()) break;
    body += more;
  }
  EXPECT_TRUE(body == big);
  // The slow transfer ended in order: the same connection takes another request.
  EXPECT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
}

TEST(HttpServerOpen, ReportsTheStepThatFailed) {
  // Never run in this test: open() reports its result directly, without the event loop.
  boost::asio::io_context io;
  const UpgradeHandler noUpgrade;
  const auto here = std::filesystem::temp_directory_path();
  HttpServer first(io, here, noUpgrade);
  std::string failure;
  // An error code converts to false on success. Port 0 lets the kernel pick a free port, which
  // port() then reports.
  ASSERT_FALSE(first.open({boost::asio::ip::make_address("127.0.0.1"), 0}, failure)) << failure;
  ASSERT_NE(first.port(), 0);

  HttpServer second(io, here, noUpgrade);
  // The first server still holds the port, so the bind fails; the text must name the address, the
  // step and the system's reason.
  std::error_code ec = second.open({boost::asio::ip::make_address("127.0.0.1"), first.port()}, failure);
  EXPECT_EQ(ec, std::errc::address_in_use);
  EXPECT_EQ(failure, "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": bind: Address already in use");

  HttpServer noRoot(io, here / "no-such-directory-for-http-tests", noUpgrade);
  // Port 0 again, so that the missing directory is the only thing that can go wrong.
  ec = noRoot.open({boost::asio::ip::make_address("127.0.0.1"), 0}, failure);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_NE(failure.find("cannot open the file root"), std::string::npos) << failure;
}

}  // namespace
