/*
 * Checks a WebSocket client, its frame codec and a few socket helpers, mostly against a scripted
 * TCP server running in the same process. The codec and key tests call the functions directly;
 * most others start a FakeServer, connect a WsClient to its port and compare what each end saw.
 * The server thread records the request head, sends the answer and then runs the test's script,
 * which the client can pace with one-byte signals. A FakeServer takes a single connection, so a
 * test that needs two builds two. Whatever a script or answer captures by reference must be
 * declared before the server, whose destructor joins the thread.
 */
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "support/ws_client.h"

using namespace std::chrono_literals;
using wstest::base64;
using wstest::decodeFrame;
using wstest::encodeFrame;
using wstest::webSocketAccept;

namespace {

// The server's end of one connection, as the fake server's script sees it.
struct Peer {
  RawSocket socket;
  std::string buffer;  // bytes the client sent after its request head

  bool send(std::string_view bytes) { return socket.sendAll(bytes); }
  // Blocks until the client sends one byte: the test's signal to go on.
  bool awaitSignal() {
    // One deadline covers the whole wait, so bytes that trickle in cannot stretch it past 3 s.
    const auto deadline = RawSocket::Clock::now() + 3s;
    while (buffer.empty()) {
      if (socket.readSome(buffer, deadline) != RawSocket::ReadResult::Data) return false;
    }
    // Takes one byte only: signals that arrived together stay in the buffer, and each satisfies a
    // later call without a read.
    buffer.erase(0, 1);
    return true;
  }
  // The next frame from the client, or nullopt when the stream ends or 3 s pass first. It decodes
  // before it reads, because one read may have brought several frames; bytes behind the returned
  // frame stay in `buffer` for the next call.
  std::optional<Frame> readFrame() {
    const auto deadline = RawSocket::Clock::now() + 3s;
    for (;;) {
      std::size_t consumed = 0;
      if (auto frame = decodeFrame(buffer, consumed)) {
        buffer.erase(0, consumed);
        return frame;
      }
      if (socket.readSome(buffer, deadline) != RawSocket::ReadResult::Data) return std::nullopt;
    }
  }
};

// The value of one field of a request head. The line break in the prefix ties the match to the
// start of a line, so a name inside another field's value is not taken for the field. The name is
// matched with its exact case and one space after the colon; an absent field and an empty one both
// give an empty string.
std::string requestHeader(const std::string& request, std::string_view name) {
  const std::string prefix = "\r\n" + std::string(name) + ": ";
  const auto start = request.find(prefix);
  if (start == std::string::npos) return {};
  const auto valueStart = start + prefix.size();
  return request.substr(valueStart, request.find("\r\n", valueStart) - valueStart);
}

// A valid handshake response whose accept value is computed from the key in this very request. A
// request without a key still gets a 101, which is enough for tests that read the response without
// checking it.
std::string switchingProtocols(const std::string& request) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         webSocketAccept(requestHeader(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

// Encodes without a mask key, as RFC 6455 demands of frames sent by a server.
std::string serverFrame(std::uint8_t op, std::string payload, bool fin = true) {
  return encodeFrame(Frame{fin, op, std::move(payload)});
}

// Serves one connection on an ephemeral loopback port, on a thread of its own: reads the
// request head, writes what `answer` makes of it (nothing for an empty answer), then runs
// `script` on the connection and closes it.
class FakeServer {
 public:
  struct Seen {
    std::string request;
    std::string peer;
  };
  using Answer = std::function<std::string(const std::string& request)>;
  using Script = std::function<void(Peer&)>;

  // Once the constructor returns, the port is known and the socket is listening, so a client can
  // connect at once: the kernel completes the connection even before the thread reaches accept.
  explicit FakeServer(Answer answer = switchingProtocols, Script script = {}, const std::string& host = "127.0.0.1") {
    const bool v6 = host.find(':') != std::string::npos;
    listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed storage leaves the port at 0, which makes bind() pick a free one.
    sockaddr_storage address{};
    socklen_t length;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      inet_pton(AF_INET, host.c_str(), &a->sin_addr);
      length = sizeof *a;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0) {
      ADD_FAILURE() << "fake server cannot listen on " << host;
    }
    // Reads back the port that bind() chose; without this port() would have nothing to hand to the
    // client.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Taken before the thread starts, so that seen() has a future to wait on however early or late
    // the thread fulfils the promise.
    seenFuture_ = seen_.get_future();
    thread_ = std::thread([this, answer = std::move(answer), script = std::move(script)] { serve(answer, script); });
  }
  ~FakeServer() {
    // The thread polls and accepts on `listener_`, so it has to end before the descriptor is
    // closed. The join also waits for the script, which may still be using the test's variables.
    join();
    ::close(listener_);
  }

  unsigned short port() const { return port_; }
  // What the server received; empty when no request head arrived within 3 s.
  Seen seen() {
    if (seenFuture_.wait_for(3s) != std::future_status::ready) return {};
    // get() uses the future up, so seen() may be called once per server; a test that needs both
    // fields keeps the returned value.
    return seenFuture_.get();
  }
  // May be called more than once: a test joins early to read what its script collected, and the
  // destructor then finds nothing left to join.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve(const Answer& answer, const Script& script) {
    // Waiting with a limit lets the thread end, and the destructor with it, when a test fails
    // before its client connects.
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) {
      // Each way out of serve() fulfils the promise, so seen() returns an empty result here
      // instead of waiting for its own limit.
      seen_.set_value({});
      return;
    }
    Peer peer{RawSocket(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)), {}};
    const int one = 1;
    // Small writes leave at once instead of waiting for earlier data to be acknowledged, which
    // keeps tests that send a frame piece by piece quick.
    setsockopt(peer.socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto deadline = RawSocket::Clock::now() + 3s;
    std::size_t headEnd;
    // Searches before each read and stops at the blank line, at the end of the stream or at the
    // deadline; in the last two cases `headEnd` is left at npos.
    while ((headEnd = peer.buffer.find("\r\n\r\n")) == std::string::npos &&
           peer.socket.readSome(peer.buffer, deadline) == RawSocket::ReadResult::Data) {}
    if (headEnd == std::string::npos) {
      seen_.set_value({});
      return;
    }
    // The 4 bytes added are the blank line's own, so the recorded request ends in "\r\n\r\n".
    const std::string request = peer.buffer.substr(0, headEnd + 4);
    // What came behind the head belongs to the script: it may already hold a signal or a frame.
    peer.buffer.erase(0, headEnd + 4);
    // Published before the answer goes out, so a client that has its response finds seen() ready.
    seen_.set_value({request, peer.socket.peerAddress()});
    if (const std::string response = answer(request); !response.empty()) peer.send(response);
    if (script) script(peer);
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::promise<Seen> seen_;
  std::future<Seen> seenFuture_;
  std::thread thread_;
};

// Runs `body` and returns the messages of the non-fatal failures it reported, which do not
// fail the running test.
std::vector<std::string> failuresOf(const std::function<void()>& body) {
  testing::TestPartResultArray results;
  {
    // The reporter takes over for the inner block only. Its destructor puts the previous one back,
    // so failures after the block count against the test again. Failures raised on other threads,
    // such as a FakeServer's, are not intercepted.
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    body();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

// A port on which nothing listens: bound once, then released.
unsigned short closedPort() {
  // The socket never listens, so a connection to its port is refused; binding to port 0 and asking
  // for the name yields a port that was free a moment ago.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Repeats the letters a to w. The period of 23 shares no factor with 256 or 65536, so a payload
// that lost or repeated a block of such a size would no longer match: dropping 256 bytes shifts
// the letters by 3.
std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Encodes each case, compares the bytes with the expected wire form, then decodes them again. The
// payload sizes sit on both sides of the points where the length field grows, 125/126 and
// 65535/65536.
TEST(FrameCodec, EncodesAndDecodesEveryLengthClass) {
  struct Case {
    const char* name;
    Frame frame;
    // The key goes on the wire most significant byte first and is applied to the payload in a
    // cycle of four: with 0x37fa213d, 'H' (0x48) becomes 0x7f, and the fifth letter 'o' (0x6f)
    // meets 0x37 again and becomes 0x58.
    std::optional<std::uint32_t> maskKey;
    // Cases with a zero byte in the header pass an explicit length, since a plain literal would
    // end at that byte.
    std::string wireStart;  // the whole frame, or its header for long payloads
    // Two bytes, plus the extended length, the key and the payload: 65535 unmasked bytes take 2 +
    // 2 + 65535 = 65539, and 70000 masked ones take 2 + 8 + 4 + 70000 = 70014.
    std::size_t wireSize;
  };
  const Case cases[] = {
      {"unmasked text (RFC 6455 5.7)", {true, Frame::Text, "Hello"}, {}, "\x81\x05Hello", 7},
      {"masked text (RFC 6455 5.7)", {true, Frame::Text, "Hello"}, 0x37fa213d,
       "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11},
      {"first fragment", {false, Frame::Text, "Hel"}, {}, "\x01\x03Hel", 5},
      {"final continuation", {true, Frame::Continuation, "lo"}, {}, std::string("\x80\x02lo", 4), 4},
      {"ping", {true, Frame::Ping, "Hello"}, {}, "\x89\x05Hello", 7},
      {"empty close with every RSV bit", {true, Frame::Close, "", true, true, true}, {},
       std::string("\xf8\x00", 2), 2},
      {"125 bytes: 7-bit length", {true, Frame::Binary, patterned(125)}, {}, "\x82\x7d", 127},
      {"126 bytes: 16-bit length", {true, Frame::Binary, patterned(126)}, {}, std::string("\x82\x7e\x00\x7e", 4), 130},
      {"256 bytes (RFC 6455 5.7)", {true, Frame::Binary, patterned(256)}, {}, std::string("\x82\x7e\x01\x00", 4), 260},
      {"65535 bytes: still 16-bit", {true, Frame::Text, patterned(65535)}, {}, "\x81\x7e\xff\xff", 65539},
      {"65536 bytes: 64-bit length (RFC 6455 5.7)", {true, Frame::Binary, patterned(65536)}, {},
       std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10), 65546},
      {"70000 bytes masked", {false, Frame::Text, patterned(70000)}, 0x01020304,
       std::string("\x01\xff\x00\x00\x00\x00\x00\x01\x11\x70\x01\x02\x03\x04", 14), 70014},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = encodeFrame(c.frame, c.maskKey);
    ASSERT_EQ(wire.size(), c.wireSize);
    EXPECT_EQ(wire.substr(0, c.wireStart.size()), c.wireStart);

    // Followed by another frame, so the decoder must stop at the frame's own end.
    const std::string twoFrames = wire + "\x81\x01x";
    std::size_t consumed = 0;
    const auto decoded = decodeFrame(twoFrames, consumed);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(consumed, wire.size());
    EXPECT_EQ(decoded->fin, c.frame.fin);
    EXPECT_EQ(decoded->opcode, c.frame.opcode);
    EXPECT_EQ(decoded->rsv1, c.frame.rsv1);
    EXPECT_EQ(decoded->rsv2, c.frame.rsv2);
    EXPECT_EQ(decoded->rsv3, c.frame.rsv3);
    EXPECT_EQ(decoded->payload, c.frame.payload);
    EXPECT_EQ(decoded->masked(), c.maskKey.has_value());
    // The decoded header includes the extended length and the mask key: for the masked "Hello" it
    // is 11 - 5 = 6 bytes.
    EXPECT_EQ(decoded->header, wire.substr(0, wire.size() - c.frame.payload.size()));

    // No proper prefix may decode, from the empty one to the frame short of its last byte. The
    // loop stops at the first that does, since a long payload could otherwise report tens of
    // thousands of failures.
    for (std::size_t cut = 0; cut < wire.size(); ++cut) {
      if (decodeFrame(std::string_view(wire).substr(0, cut), consumed)) {
        ADD_FAILURE() << "a frame cut after " << cut << " bytes decoded";
        break;
      }
    }
  }
}

// Ten header bytes plus a length of 2^64 - 1 wrap around to 9 in 64-bit arithmetic, fewer than the
// 13 bytes present, so a decoder that merely adds the two would take the frame for complete. The
// literal is split because "abc" would otherwise be read as more digits of the last hex escape.
TEST(FrameCodec, LengthNearTwoToTheSixtyFourWaitsForBytes) {
  const std::string header("\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xff" "abc", 13);
  std::size_t consumed = 0;
  EXPECT_FALSE(decodeFrame(header, consumed).has_value());
}

TEST(HandshakeKeys, Base64AndAcceptValues) {
  // The inputs cover each remainder of the length by 3, and so two, one and no padding signs. The
  // last one has bytes above 0x7f and reaches both '/' and '+', the final two signs of the
  // alphabet.
  const std::pair<std::string, std::string> base64Cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},  // RFC 4648 section 10
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, expected] : base64Cases) EXPECT_EQ(base64(bytes), expected) << bytes;
  // RFC 6455 section 1.3.
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The expected values follow 127.0.(n / 250).(n % 250 + 2): 2999 gives 11 and 249 + 2, hence
// 127.0.11.251. With a third part of at most 255 the range ends at 256 * 250 - 1 = 63999.
TEST(Ipv4Loopback, DistinctAddressesForThousandsOfClients) {
  const std::pair<int, std::string> cases[] = {
      {0, "127.0.0.2"}, {5, "127.0.0.7"}, {249, "127.0.0.251"}, {250, "127.0.1.2"}, {2999, "127.0.11.251"},
      {63999, "127.0.255.251"},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(ipv4Loopback(n), expected) << n;

  std::set<std::string> seen;
  for (int n = 0; n < 3000; ++n) seen.insert(ipv4Loopback(n));
  EXPECT_EQ(seen.size(), 3000u);
  EXPECT_EQ(seen.count("127.0.0.1"), 0u);

  // Outside the range the call must report exactly one failure and return an empty string;
  // starting from "unset" shows that the result was really assigned.
  for (int outOfRange : {-1, 64000}) {
    std::string address = "unset";
    EXPECT_EQ(failuresOf([&] { address = ipv4Loopback(outOfRange); }).size(), 1u) << outOfRange;
    EXPECT_EQ(address, "");
  }
}

TEST(RaiseFileLimit, LiftsTheSoftLimitToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1024) GTEST_SKIP() << "hard limit of open files is only " << limit.rlim_max;
  // Only the soft limit is lowered. The hard limit stays, because a process without privileges
  // could not raise it again.
  rlimit lowered = limit;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_EQ(raiseFileLimit(), limit.rlim_max);
  // Asks the kernel again, so the test checks the limit in force and not just the returned number.
  // The process keeps the raised limit afterwards.
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

TEST(WsClientHandshake, OpenSendsAWellFormedUpgradeRequest) {
  FakeServer server;
  auto client = WsClient::open(server.port());
  ASSERT_NE(client, nullptr);
  // Fetched once and kept, since seen() can be asked only once.
  const std::string request = server.seen().request;

  EXPECT_TRUE(request.starts_with("GET /ws HTTP/1.1\r\n")) << request;
  EXPECT_EQ(requestHeader(request, "Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requestHeader(request, "Upgrade"), "websocket");
  EXPECT_EQ(requestHeader(request, "Connection"), "Upgrade");
  EXPECT_EQ(requestHeader(request, "Sec-WebSocket-Version"), "13");
  const std::string key = requestHeader(request, "Sec-WebSocket-Key");
  EXPECT_EQ(key, client->key());
  // 16 bytes in Base64: 22 significant characters and two padding signs.
  EXPECT_EQ(key.size(), 24u);
  EXPECT_TRUE(key.ends_with("==")) << key;
  EXPECT_TRUE(request.ends_with("\r\n\r\n"));

  // A second server is needed because the first has already served its one connection.
  FakeServer second;
  auto other = WsClient::open(second.port());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->key(), client->key()) << "every handshake needs a fresh key";
}

// Each response is tried on two connections: connectRaw() with handshake() must hand back the
// parsed response whatever its status, while open() must turn anything but a valid upgrade into a
// null client and one reported failure.
TEST(WsClientHandshake, ParsesAndChecksTheResponse) {
  struct Case {
    const char* name;
    FakeServer::Answer answer;
    int status;
    std::string body;
    const char* openFailure;  // what open() reports, null when it succeeds
  };
  // Makes an answer that ignores the request. The inner lambda holds its own copy of the response,
  // which outlives the call that built it.
  const auto fixed = [](std::string response) { return [response](const std::string&) { return response; }; };
  const Case cases[] = {
      {"valid 101", switchingProtocols, 101, "", nullptr},
      {"101 with a wrong accept value",
       fixed("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"), 101, "",
       "Sec-WebSocket-Accept is \"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\""},
      {"101 without an accept value", fixed("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"), 101, "",
       "(absent)"},
      {"refusal with a body",
       fixed("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n\r\n"
             "Bad Request\n"),
       400, "Bad Request\n", "status 400"},
      {"lower-case field name, padded value", fixed("HTTP/1.1 403 Forbidden\r\ncontent-length:  3 \r\n\r\nno\n"), 403,
       "no\n", "status 403"},
      {"refusal without a length", fixed("HTTP/1.1 405 Method Not Allowed\r\n\r\n"), 405, "", "status 405"},
      {"not HTTP", fixed("hello there\r\n\r\n"), 0, "", "status 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer rawServer(c.answer);
    auto raw = WsClient::connectRaw(rawServer.port());
    ASSERT_NE(raw, nullptr);
    const WsClient::Response response = raw->handshake();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // The answer is computed a second time from the recorded request, because the accept value of
    // the valid case depends on the key that this connection sent.
    EXPECT_EQ(response.raw, c.answer(rawServer.seen().request));

    FakeServer openServer(c.answer);
    std::unique_ptr<WsClient> opened;
    const auto failures = failuresOf([&] { opened = WsClient::open(openServer.port()); });
    if (c.openFailure == nullptr) {
      EXPECT_NE(opened, nullptr);
      EXPECT_TRUE(failures.empty());
    } else {
      EXPECT_EQ(opened, nullptr);
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_NE(failures[0].find(c.openFailure), std::string::npos) << failures[0];
    }
  }
}

TEST(WsClientHandshake, CustomRequestAndFramesBehindTheResponse) {
  const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade:websocket\r\nX-Empty:\r\n\r\n";
  // Response and frame go out in a single write, which puts frame bytes directly behind the blank
  // line of the head.
  FakeServer server([&](const std::string&) { return response + serverFrame(Frame::Text, "hi"); });
  auto client = WsClient::connectRaw(server.port());
  ASSERT_NE(client, nullptr);

  const auto answer = client->handshake("/x?y=1", {"Host: example", "X-A: 1"}, false);
  EXPECT_EQ(server.seen().request, "GET /x?y=1 HTTP/1.1\r\nHost: example\r\nX-A: 1\r\n\r\n");
  EXPECT_EQ(answer.status, 101);
  EXPECT_EQ(answer.raw, response);
  // Field names are looked up without regard to case, and the value is found although no space
  // follows the colon. An empty field gives "", which is distinct from the nullopt of an absent
  // one.
  EXPECT_EQ(answer.header("UPGRADE"), "websocket");
  EXPECT_EQ(answer.header("X-Empty"), "");
  EXPECT_EQ(answer.header("Sec-WebSocket-Accept"), std::nullopt);

  // The frame came in the same segment as the response head and must not be lost with it.
  const auto frame = client->readFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->payload, "hi");
}

TEST(WsClientHandshake, ConnectsOverIpv6) {
  FakeServer server(switchingProtocols, {}, "::1");
  auto client = WsClient::open("::1", server.port());
  ASSERT_NE(client, nullptr);
  // An IPv6 address stands in brackets in Host, so that its own colons are not mistaken for the
  // one before the port.
  EXPECT_EQ(requestHeader(server.seen().request, "Host"), "[::1]:" + std::to_string(server.port()));
}

TEST(WsClientConnect, BindsTheSourceAddress) {
  FakeServer server;
  auto client = WsClient::connectRaw(server.port(), ipv4Loopback(5));
  ASSERT_NE(client, nullptr);
  // The server records the peer's address only once a request head has arrived, so the handshake
  // has to come before seen().
  EXPECT_EQ(client->handshake().status, 101);
  EXPECT_EQ(server.seen().peer, "127.0.0.7");
  EXPECT_EQ(client->localAddress(), "127.0.0.7");
}

TEST(WsClientConnect, FailuresGiveNull) {
  const unsigned short port = closedPort();
  // Nothing intercepts failures here, so these calls must return null without reporting any;
  // open(), further down, has to report one.
  EXPECT_EQ(WsClient::connectRaw(port), nullptr);
  EXPECT_EQ(WsClient::connectRaw("not an address", port), nullptr);
  EXPECT_EQ(WsClient::connectRaw(port, "127.0.0.x"), nullptr);

  std::unique_ptr<WsClient> opened;
  const auto failures = failuresOf([&] { opened = WsClient::open(port, "127.0.0.9"); });
  EXPECT_EQ(opened, nullptr);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("from \"127.0.0.9\" failed"), std::string::npos) << failures[0];
}

TEST(WsClientConnect, ThousandsOfDescriptorsFromDistinctAddresses) {
  constexpr int clients = 1100;
  // The 100 on top leaves room for the descriptors the process already has open.
  if (raiseFileLimit() < clients + 100) GTEST_SKIP() << "too few descriptors allowed";
  // Connections wait in the listen queue, so the test needs no server at all.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  // Nobody accepts, so the queue has to hold all the clients at once. The kernel caps this number
  // at its own limit, net.core.somaxconn.
  ASSERT_EQ(::listen(listener, clients), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  std::vector<std::unique_ptr<WsClient>> connected;
  std::set<std::string> sources;
  for (int i = 0; i < clients; ++i) {
    auto client = WsClient::connectRaw(ntohs(address.sin_port), ipv4Loopback(i));
    ASSERT_NE(client, nullptr) << "client " << i;
    sources.insert(client->localAddress());
    connected.push_back(std::move(client));
  }
  EXPECT_EQ(sources.size(), std::size_t(clients));
  // Descriptors above 1024 are beyond select(); the waits must still work there.
  EXPECT_GT(connected.back()->fd(), 1024);
  EXPECT_TRUE(connected.back()->expectNoFrame(10ms));
  ::close(listener);
  // Closing a listening socket ends the connections still waiting in its queue, and that is the
  // close this client sees.
  EXPECT_TRUE(connected.back()->closedByPeer(3s));
}

TEST(WsClientFrames, ReadsEveryLengthClassFromOneWrite) {
  const std::size_t sizes[] = {0, 1, 125, 126, 65535, 65536, 70000};
  // An unmasked header takes 2 bytes up to a payload of 125, 4 up to 65535 and 10 beyond that.
  const std::size_t headerSizes[] = {2, 2, 2, 4, 4, 10, 10};
  FakeServer server(switchingProtocols, [&](Peer& peer) {
    std::string all;
    for (std::size_t size : sizes) all += serverFrame(Frame::Text, patterned(size));
    // The frames form one unbroken run of bytes, so the client must keep what it has read past the
    // end of one frame for the next.
    peer.send(all);
  });
  auto client = WsClient::open(server.port());
  ASSERT_NE(client, nullptr);
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    const auto frame = client->readFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->fin);
    EXPECT_EQ(frame->opcode, Frame::Text);
    EXPECT_EQ(frame->header.size(), headerSizes[i]);
    EXPECT_EQ(frame->payload, patterned(sizes[i]));
  }
}

TEST(WsClientFrames, FramesSplitAcrossReads) {
  const std::string short16 = serverFrame(Frame::Text, patterned(300));     // 4-byte header
  const std::string long64 = serverFrame(Frame::Binary, patterned(70000));  // 10-byte header
  const std::string tiny = serverFrame(Frame::Text, "ok");
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // each arrives in a read of its own
    // One list for each piece: the payloads of the frames which that piece completes, empty while
    // the frame is still partial.
    std::vector<std::vector<std::string>> payloadsAfterPiece;
  };
  // Splits at ascending offsets, so n offsets make n + 1 pieces: the 4-byte `tiny` cut at 1, 2 and
  // 3 gives four single bytes, and two of them cut at 5 give one whole frame with the first byte
  // of the next, then the other 3.
  const auto cut = [](const std::string& s, std::initializer_list<std::size_t> at) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t to : at) {
      pieces.push_back(s.substr(from, to - from));
      from = to;
    }
    pieces.push_back(s.substr(from));
    return pieces;
  };
  const Case cases[] = {
      {"inside the first two bytes", cut(short16, {1}), {{}, {patterned(300)}}},
      {"inside the 16-bit length", cut(short16, {3}), {{}, {patterned(300)}}},
      {"header whole, payload not begun", cut(short16, {4}), {{}, {patterned(300)}}},
      {"inside the payload, twice", cut(short16, {100, 200}), {{}, {}, {patterned(300)}}},
      {"inside the 64-bit length", cut(long64, {5}), {{}, {patterned(70000)}}},
      {"one frame and the first byte of the next", cut(tiny + tiny, {5}), {{"ok"}, {"ok"}}},
      {"byte by byte", cut(tiny, {1, 2, 3}), {{}, {}, {}, {"ok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(switchingProtocols, [&](Peer& peer) {
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        if (!peer.awaitSignal()) return;
        peer.send(c.pieces[i]);
      }
    });
    auto client = WsClient::open(server.port());
    ASSERT_NE(client, nullptr);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // One raw byte, not a frame, releases the next piece. The server holds it back until then,
      // so no two pieces can arrive in the same read.
      client->sendRaw("g");
      // Once the piece is readable, a short timeout is enough to take all of it in.
      pollfd p{client->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 3000), 1);
      client->setTimeout(3s);
      for (const std::string& expected : c.payloadsAfterPiece[i]) {
        const auto frame = client->readFrame();
        ASSERT_TRUE(frame.has_value()) << "after piece " << i;
        EXPECT_EQ(frame->payload, expected);
      }
      // The rest of a readable piece arrives at once; what it leaves incomplete must wait.
      client->setTimeout(20ms);
      // The read that times out must keep the partial bytes it took in, or the next piece could
      // not complete the frame.
      EXPECT_EQ(client->readFrame(), std::nullopt) << "after piece " << i;
    }
  }
}

TEST(WsClientFrames, ReassemblesMessagesAroundControlFrames) {
  FakeServer server(switchingProtocols, [](Peer& peer) {
    peer.send(serverFrame(Frame::Text, "ab", false) + serverFrame(Frame::Pong, "p") +
              serverFrame(Frame::Continuation, "cd", false) + serverFrame(Frame::Continuation, "ef") +
              serverFrame(Frame::Binary, "x") + serverFrame(Frame::Close, "\x03\xe8"));
  });
  auto client = WsClient::open(server.port());
  ASSERT_NE(client, nullptr);

  // The Pong arrives between two fragments and ends this call without a message. The "ab" read
  // before it must be kept, since the next call is expected to return the whole "abcdef".
  EXPECT_EQ(client->readMessage(), std::nullopt);
  ASSERT_TRUE(client->lastControl().has_value());
  EXPECT_EQ(client->lastControl()->opcode, Frame::Pong);
  EXPECT_EQ(client->lastControl()->payload, "p");

  EXPECT_EQ(client->readMessage(), "abcdef");
  EXPECT_EQ(client->readMessage(), "x");
  EXPECT_EQ(client->readMessage(), std::nullopt);
  ASSERT_TRUE(client->lastControl().has_value());
  EXPECT_EQ(client->lastControl()->opcode, Frame::Close);
  // The two bytes are the close code in network order: 0x03e8 is 1000, a normal closure.
  EXPECT_EQ(client->lastControl()->payload, "\x03\xe8");
}

// All the bad frames arrive on one connection, and each call must use up one case, report exactly
// one failure and return nullopt. The case with two frames also takes a single call: the opening
// fragment "a" is accepted and "b" is reported. The broken message must then be dropped, or the
// final "ok" would be refused as well.
TEST(WsClientFrames, ReadMessageReportsFramesNoServerMaySend) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* failure;
  };
  const Case cases[] = {
      {"masked", encodeFrame(Frame{true, Frame::Text, "m"}, 0x01020304), "mask bit"},
      {"RSV1 set", encodeFrame(Frame{true, Frame::Text, "r", true}), "RSV bit"},
      {"continuation with nothing to continue", serverFrame(Frame::Continuation, "c"), "no fragmented message"},
      {"data frame inside a fragmented message", serverFrame(Frame::Text, "a", false) + serverFrame(Frame::Text, "b"),
       "before the final frame"},
      {"reserved opcode", serverFrame(0x3, "?"), "reserved opcode 3"},
  };
  std::string all;
  for (const Case& c : cases) all += c.bytes;
  FakeServer server(switchingProtocols, [&](Peer& peer) { peer.send(all + serverFrame(Frame::Text, "ok")); });
  auto client = WsClient::open(server.port());
  ASSERT_NE(client, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting with a value tells a returned nullopt from a call that never assigned anything.
    std::optional<std::string> message = "unset";
    const auto failures = failuresOf([&] { message = client->readMessage(); });
    EXPECT_EQ(message, std::nullopt);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(c.failure), std::string::npos) << failures[0];
  }
  // After all that, a well-formed message still reads cleanly.
  EXPECT_EQ(client->readMessage(), "ok");
}

TEST(WsClientTimeouts, EveryReadGivesUpInTime) {
  struct Case {
    const char* name;
    std::string sent;  // what the server sends, then it stays silent
    // A response cut short in its body still gives the part that came, 3 of the 9 bytes announced,
    // while one with an unfinished head gives status 0.
    std::function<bool(WsClient&)> read;  // true when the read came back empty
  };
  const Case cases[] = {
      {"readFrame, silent", "", [](WsClient& c) { return !c.readFrame(); }},
      {"readFrame, half a header", "\x81", [](WsClient& c) { return !c.readFrame(); }},
      {"readFrame, half a payload", "\x81\x05He", [](WsClient& c) { return !c.readFrame(); }},
      {"readMessage, final frame missing", serverFrame(Frame::Text, "a", false),
       [](WsClient& c) { return !c.readMessage(); }},
      {"readResponse, head unfinished", "HTTP/1.1 200 OK\r\n",
       [](WsClient& c) { return c.readResponse().status == 0; }},
      {"readResponse, body short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc",
       [](WsClient& c) { return c.readResponse().body == "abc"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes under test follow the 101 in the same write, so the client may already hold them
    // when the timed read begins. The empty request only yields an accept value that this test
    // does not check.
    FakeServer server([&](const std::string&) { return switchingProtocols("") + c.sent; },
                      [](Peer& peer) { peer.awaitSignal(); });
    auto client = WsClient::connectRaw(server.port(), "", 150ms);
    ASSERT_NE(client, nullptr);
    client->sendRaw("GET /ws HTTP/1.1\r\n\r\n");
    ASSERT_EQ(client->readResponse().status, 101);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.read(*client));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound, just under the 150 ms timeout, shows that the read really waited. The
    // script keeps the connection open meanwhile, so the read cannot end early because the stream
    // was closed.
    EXPECT_GE(elapsed, 140ms);
    EXPECT_LT(elapsed, 2s);
    // Lets the script return, so that the server thread can be joined without running into its 3 s
    // limit.
    client->sendRaw("g");
  }
}

TEST(WsClientTimeouts, SilenceAndTheEndOfTheStream) {
  FakeServer server(switchingProtocols, [](Peer& peer) {
    if (!peer.awaitSignal()) return;
    peer.send(serverFrame(Frame::Text, "late"));
    if (!peer.awaitSignal()) return;
    peer.send(serverFrame(Frame::Text, "last words"));
    peer.socket.close();
  });
  auto client = WsClient::open(server.port());
  ASSERT_NE(client, nullptr);

  EXPECT_TRUE(client->expectNoFrame(50ms));
  EXPECT_FALSE(client->closedByPeer(50ms));

  client->sendRaw("g");
  // Returns as soon as a frame arrives, not after the full 3 s, and leaves the frame for
  // readMessage() to take.
  EXPECT_FALSE(client->expectNoFrame(3s));
  EXPECT_FALSE(client->expectNoFrame(1ms)) << "an unread frame is still there";
  EXPECT_EQ(client->readMessage(), "late");

  client->sendRaw("g");
  // The close must be noticed although "last words" is still unread in front of it, and that
  // message has to survive the check.
  EXPECT_TRUE(client->closedByPeer(3s));
  // What came before the end stays readable; the end itself is no frame.
  EXPECT_EQ(client->readMessage(), "last words");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client->readFrame(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "a closed stream needs no waiting";
  EXPECT_FALSE(client->expectNoFrame(50ms)) << "a closed connection is not a silent one";
  EXPECT_TRUE(client->closedByPeer(0ms));
}

TEST(WsClientSend, FramesGoOutMaskedWithFreshKeys) {
  // Filled by the server thread and read here only after server.join(), which is what makes the
  // access without a lock sound.
  std::vector<Frame> received;
  bool sawEndOfStream = false;
  FakeServer server(switchingProtocols, [&](Peer& peer) {
    for (int i = 0; i < 5; ++i) {
      if (auto frame = peer.readFrame()) received.push_back(std::move(*frame));
    }
    // Seeing Closed while the client can still receive proves that shutdownWrite() ended one
    // direction only.
    sawEndOfStream = peer.socket.readSome(peer.buffer, RawSocket::Clock::now() + 3s) == RawSocket::ReadResult::Closed;
    // A half-closed client still reads.
    peer.send(serverFrame(Frame::Text, "still here"));
  });
  auto client = WsClient::open(server.port());
  ASSERT_NE(client, nullptr);

  EXPECT_TRUE(client->sendText("hello"));
  EXPECT_TRUE(client->sendText("hello"));
  EXPECT_TRUE(client->sendFrame(Frame{false, Frame::Binary, patterned(300)}));
  // The last value in the braces sets RSV2, and the `false` after the frame sends it without a
  // mask: sendFrame() passes on frames that a proper client may not send.
  EXPECT_TRUE(client->sendFrame(Frame{true, Frame::Continuation, "x", false, true}, false));
  EXPECT_TRUE(client->sendRaw(encodeFrame(Frame{true, Frame::Close, "\x03\xe8"}, 0)));
  client->shutdownWrite();
  EXPECT_EQ(client->readMessage(), "still here");
  server.join();

  ASSERT_EQ(received.size(), 5u);
  EXPECT_TRUE(sawEndOfStream);
  for (int i : {0, 1}) {
    EXPECT_TRUE(received[i].masked());
    EXPECT_TRUE(received[i].fin);
    EXPECT_EQ(received[i].opcode, Frame::Text);
    EXPECT_EQ(received[i].payload, "hello");
  }
  // With a 7-bit length the mask key is bytes 2 to 5 of the header. Equal payloads make the key
  // the only thing that can differ.
  EXPECT_NE(received[0].header.substr(2, 4), received[1].header.substr(2, 4)) << "the same mask key twice";
  EXPECT_TRUE(received[2].masked());
  EXPECT_FALSE(received[2].fin);
  // Two bytes, a 16-bit length for 300 and a 4-byte key make 8.
  EXPECT_EQ(received[2].header.size(), 8u);
  EXPECT_EQ(received[2].payload, patterned(300));
  EXPECT_FALSE(received[3].masked());
  EXPECT_TRUE(received[3].rsv2);
  EXPECT_EQ(received[3].payload, "x");
  EXPECT_EQ(received[4].opcode, Frame::Close);
  EXPECT_EQ(received[4].payload, "\x03\xe8");
}

// Writing to a connection the peer has closed raises SIGPIPE unless the sender suppresses it, and
// its default action would end the whole test process. The client must return false instead.
TEST(WsClientSend, WritingToAClosedPeerFailsWithoutKillingTheProcess) {
  FakeServer server(switchingProtocols, [](Peer& peer) { peer.socket.close(); });
  auto client = WsClient::open(server.port());
  ASSERT_NE(client, nullptr);
  // Waits until the close has arrived, so that every send below goes to a peer that is already
  // gone.
  ASSERT_TRUE(client->closedByPeer(3s));
  // The first write may still be taken; the reset it provokes fails a later one.
  bool failed = false;
  for (int i = 0; i < 10 && !failed; ++i) failed = !client->sendText("anyone there?");
  EXPECT_TRUE(failed);
}

}  // namespace
