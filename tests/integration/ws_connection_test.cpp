// The life of a WebSocket connection against the whole server: the board as clients come
// and go, control frames, protocol violations, decoding failures, slow readers, many clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sys/socket.h>

#include "connections/messages.h"
#include "support/game_server.h"
#include "support/http_server_fixture.h"
#include "websocket/connection.h"

namespace {

// A board as the server sends it, from one letter per chunk: o orange, g gray.
std::string board(std::string_view colours) {
  std::vector<Chunk> chunks;
  for (char c : colours)
    chunks.push_back(Chunk{std::int64_t(chunks.size()) + 1, c == 'o' ? ChunkStatus::Orange : ChunkStatus::Gray, 0});
  return chunksJson(chunks);
}

// Connects player n and reads up to the board of its own arrival, so that no broadcast of
// an earlier arrival is still on its way.
std::unique_ptr<WsClient> arrive(GameServer& server, int n, std::string_view boardAfter) {
  auto p = server.player(n);
  readUntil(*p, board(boardAfter));
  return p;
}

// The next control frame, passing over data messages (a late broadcast may come first).
std::optional<Frame> nextControl(WsClient& client) {
  std::optional<Frame> f;
  while ((f = client.readFrame()) && (f->opcode == Frame::Text || f->opcode == Frame::Continuation)) {
  }
  return f;
}

std::string initial(std::string_view colours) {
  std::string b = board(colours);
  return R"({"already_joined":false,)" + b.substr(1);
}

TEST(WebSocketConnection, BoardGrowsAndShrinksAsClientsComeAndGo) {
  GameServer server(gameConfig());
  StderrCapture log;
  auto a = server.player(0);
  EXPECT_EQ(nextMessage(*a), initial("oggg"));
  EXPECT_EQ(nextMessage(*a), board("oggg"));
  std::vector<std::unique_ptr<WsClient>> others;
  const char* grown[] = {"oogg", "ooog", "oooo", "ooooo"};
  for (int i = 1; i <= 4; ++i) {
    others.push_back(server.player(i));
    EXPECT_EQ(nextMessage(*others.back()), initial(grown[i - 1]));
    EXPECT_EQ(nextMessage(*a), board(grown[i - 1]));
  }
  others.clear();  // four clients leave at once
  EXPECT_TRUE(eventually([&] { return registeredCount(server.app()) == 1; }));
  std::vector<std::string> seen;
  while (seen.empty() || seen.back() != board("oggg")) seen.push_back(nextMessage(*a));
  EXPECT_TRUE(eventually([&] {
    return log.text().find("client disconnected: 127.0.0.3 (total connected: ") != std::string::npos;
  }));
  EXPECT_NE(log.text().find("client connected: 127.0.0.2 (total connected: 1)"), std::string::npos);
  EXPECT_NE(log.text().find("client connected: 127.0.0.6 (total connected: 5)"), std::string::npos);
}

TEST(WebSocketConnection, TwoConnectionsOfOneClientCountOnce) {
  GameServer server(gameConfig());
  StderrCapture log;
  auto first = arrive(server, 0, "oggg");
  auto second = server.player(0);
  EXPECT_EQ(nextMessage(*second), initial("oggg"));
  EXPECT_TRUE(eventually([&] {
    return log.text().find("client connected: 127.0.0.2 (total connected: 1)\n") !=
           log.text().rfind("client connected: 127.0.0.2 (total connected: 1)\n");
  })) << log.text();
  first.reset();
  EXPECT_TRUE(eventually([&] {
    return log.text().find("client disconnected: 127.0.0.2 (total connected: 1)") != std::string::npos;
  }));
  EXPECT_EQ(server.app().withState([](ServerState& s) { return s.connectedIDs().at("127.0.0.2"); }), 1);
}

// What the memory release counts: every open connection, once, whether it is still an
// HTTP exchange or has become a WebSocket client.
TEST(WebSocketConnection, OpenConnectionsAreCountedOnceFromAcceptToClose) {
  GameServer server(gameConfig());
  std::vector<RawClient> http;
  for (int i = 0; i < 3; ++i) {
    http.emplace_back(server.port());
    EXPECT_EQ(http.back().roundTrip("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);
  }
  EXPECT_TRUE(eventually([&] { return server.http().openConnections() == 3; }))
      << server.http().openConnections();
  auto player = arrive(server, 0, "oggg");
  EXPECT_EQ(registeredCount(server.app()), 1u);
  EXPECT_TRUE(eventually([&] { return server.http().openConnections() == 3; }))
      << "a connection taken over by its WebSocket client counts there only: "
      << server.http().openConnections();
  http.clear();
  player.reset();
  EXPECT_TRUE(eventually([&] {
    return server.http().openConnections() == 0 && registeredCount(server.app()) == 0;
  })) << server.http().openConnections() << " HTTP, " << registeredCount(server.app()) << " WebSocket";
}

TEST(WebSocketConnection, ControlFramesAreAnsweredByTheServer) {
  GameServer server(gameConfig());
  struct Case {
    const char* name;
    Frame sent;
    Frame expected;
  };
  const Case cases[] = {
      {"ping", {true, Frame::Ping, "hello"}, {true, Frame::Pong, "hello"}},
      {"close with code", {true, Frame::Close, std::string("\x03\xe8" "bye", 5)}, {true, Frame::Close, std::string("\x03\xe8", 2)}},
      {"empty close", {true, Frame::Close, ""}, {true, Frame::Close, ""}},
      {"reserved bit", {true, Frame::Text, "x", true}, {true, Frame::Close, "\x03\xea"}},
      {"undefined opcode", {true, 0x3, ""}, {true, Frame::Close, "\x03\xea"}},
      {"fragmented ping", {false, Frame::Ping, ""}, {true, Frame::Close, "\x03\xea"}},
      {"stray continuation", {true, Frame::Continuation, "x"}, {true, Frame::Close, "\x03\xea"}},
      {"invalid close code", {true, Frame::Close, std::string("\x03\xed", 2)}, {true, Frame::Close, "\x03\xea"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = arrive(server, 0, "oggg");
    client->sendFrame(c.sent);
    auto reply = nextControl(*client);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->opcode, c.expected.opcode);
    EXPECT_TRUE(reply->fin);
    // A protocol error carries a short reason after its code; compare the code.
    EXPECT_EQ(reply->payload.substr(0, c.expected.payload.size()), c.expected.payload);
    if (c.expected.opcode == Frame::Close) {
      EXPECT_TRUE(client->closedByPeer(std::chrono::milliseconds(2000)));
      EXPECT_TRUE(eventually([&] { return registeredCount(server.app()) == 0; }));
    }
  }
}

TEST(WebSocketConnection, UnmaskedFrameAndOversizedMessageAreRefused) {
  GameServer server(gameConfig());
  auto client = server.player(0);
  readUntil(*client, board("oggg"));
  client->sendFrame(Frame{true, Frame::Text, R"({"action":"join"})"}, /*mask=*/false);
  auto reply = client->readFrame();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload.substr(0, 2), "\x03\xea");

  auto big = server.player(1);
  readUntil(*big, board("oggg"));
  // The header alone announces 2^40 bytes; the server refuses without waiting for them.
  big->sendRaw(std::string("\x81\xff\x00\x00\x01\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14));
  std::optional<Frame> closing;
  while ((closing = big->readFrame()) && closing->opcode != Frame::Close) {
  }
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->payload.substr(0, 2), "\x03\xf1");  // 1009
}

TEST(WebSocketConnection, MessageThatDoesNotDecodeEndsOnlyItsConnection) {
  GameServer server(gameConfig());
  StderrCapture log;
  auto bad = arrive(server, 0, "oggg");
  auto good = arrive(server, 1, "oogg");
  readUntil(*bad, board("oogg"));
  bad->sendText("[]");
  // The leaving client still gets the board of its own departure, then the link closes
  // without a close frame.
  EXPECT_EQ(nextMessage(*bad), board("oggg"));
  EXPECT_TRUE(bad->closedByPeer(std::chrono::milliseconds(2000)));
  EXPECT_FALSE(bad->lastControl().has_value());
  EXPECT_EQ(nextMessage(*good), board("oggg"));
  good->sendFrame(Frame{true, Frame::Ping, "still here"});
  auto pong = nextControl(*good);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->payload, "still here");
  EXPECT_EQ(log.text().find("error broadcasting"), std::string::npos);
}

TEST(WebSocketConnection, PeerCloseMakesTheDepartureBroadcastFailForItOnly) {
  GameServer server(gameConfig());
  StderrCapture log;
  auto leaving = arrive(server, 0, "oggg");
  auto staying = arrive(server, 1, "oogg");
  leaving->sendFrame(Frame{true, Frame::Close, std::string("\x03\xe8", 2)});
  EXPECT_EQ(nextMessage(*staying), board("oggg"));
  EXPECT_TRUE(eventually([&] { return log.text().find("client disconnected: 127.0.0.2") != std::string::npos; }));
  const std::string text = log.text();
  const auto failed = text.find("error broadcasting to client 127.0.0.2: websocket: close sent");
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_LT(failed, text.find("client disconnected: 127.0.0.2"));
}

TEST(WebSocketConnection, StalledReaderIsDroppedWithoutDelayingOthers) {
  GameServer server(gameConfig());
  server.app().stalls.setLimit(std::chrono::milliseconds(300));
  StderrCapture log;
  auto stalled = arrive(server, 0, "oggg");  // never reads from here on
  auto reader = arrive(server, 1, "oogg");
  // More than the socket buffers hold: the stalled peer is cut off by the queue bound or
  // the stall limit, whichever comes first.
  const std::string big = R"({"chunks":")" + std::string(1 << 20, 'x') + R"("})";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 16; ++i) {
    server.app().clients.broadcastJson(big);
    // The board of the stalled client's departure may come in between.
    std::string m = nextMessage(*reader);
    if (m == board("oggg")) m = nextMessage(*reader);
    ASSERT_TRUE(m == big) << "message " << i << " starts " << m.substr(0, 40);
  }
  // Nothing waits for the stalled peer: every send only queues.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(eventually([&] { return log.text().find("error broadcasting to client 127.0.0.2: ") != std::string::npos; }, std::chrono::seconds(15)))
      << log.text();
  EXPECT_TRUE(eventually([&] { return registeredCount(server.app()) == 1; }));
}

TEST(WebSocketConnection, ThousandsOfSimultaneousConnections) {
  raiseFileLimit();
  GameServer server(gameConfig());
  // Sanitizer builds run fewer: every arrival is broadcast to everyone before it.
  const char* scaled = std::getenv("PUZZLE_TEST_CONNECTIONS");
  const std::size_t count = scaled ? std::strtoul(scaled, nullptr, 10) : 2000;
  std::vector<std::unique_ptr<WsClient>> clients;
  clients.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto c = WsClient::connectRaw(server.port(), "127.0.0.2", std::chrono::milliseconds(10000));
    ASSERT_TRUE(c) << "connection " << i;
    ASSERT_EQ(c->handshake().status, 101) << "connection " << i;
    clients.push_back(std::move(c));
  }
  EXPECT_TRUE(eventually([&] { return registeredCount(server.app()) == count; }, std::chrono::seconds(20)));
  EXPECT_EQ(server.app().withState([](ServerState& s) { return s.connectedIDs().at("127.0.0.2"); }),
            static_cast<std::int64_t>(count));
  // Every connection got its initial state among the broadcasts of those who came after.
  for (std::size_t i = 0; i < count; i += 97) {
    bool found = false;
    for (std::size_t m = 0; m <= count && !found; ++m) {
      auto msg = clients[i]->readMessage();
      ASSERT_TRUE(msg) << "connection " << i;
      found = msg->starts_with(R"({"already_joined":false,)");
    }
    EXPECT_TRUE(found) << "connection " << i;
  }
  clients.clear();
  EXPECT_TRUE(eventually([&] { return registeredCount(server.app()) == 0; }, std::chrono::seconds(30)));
}

}  // namespace

namespace {

TEST(WebSocketSendPath, LargestBoardReachesReadersThatKeepUp) {
  // A million chunks: every board is about 39 MB, far more than any socket buffer holds.
  GameServer server(gameConfig(1'000'000));
  StderrCapture log;
  // Both readers read at once, as real clients do: one that stops reading for the stall
  // limit is cut off, and that is not what this test is about.
  auto readIn = [](WsClient& client, int count) {
    return std::async(std::launch::async, [&client, count] {
      std::vector<std::string> got;
      for (int i = 0; i < count; ++i)
        if (auto m = client.readMessage()) got.push_back(std::move(*m));
      return got;
    });
  };
  auto first = server.player(0);
  first->setTimeout(std::chrono::seconds(60));
  auto firstGot = readIn(*first, 2).get();
  const std::string alone = currentBoard(server.app());
  ASSERT_EQ(firstGot.size(), 2u);
  EXPECT_EQ(firstGot[0].size(), alone.size() + std::string_view(R"("already_joined":false,)").size());
  EXPECT_TRUE(firstGot[1] == alone) << "first board differs, " << firstGot[1].size() << " bytes";

  auto firstReads = readIn(*first, 1);
  auto second = server.player(1);
  second->setTimeout(std::chrono::seconds(60));
  auto secondGot = readIn(*second, 2).get();
  firstGot = firstReads.get();
  const std::string both = currentBoard(server.app());
  ASSERT_EQ(secondGot.size(), 2u);
  ASSERT_EQ(firstGot.size(), 1u);
  EXPECT_TRUE(secondGot[1] == both) << "second's board differs, " << secondGot[1].size() << " bytes";
  EXPECT_TRUE(firstGot[0] == both) << "first's next board differs, " << firstGot[0].size() << " bytes";
  EXPECT_EQ(registeredCount(server.app()), 2u);
  EXPECT_EQ(log.text().find("error broadcasting"), std::string::npos) << log.text();
}

TEST(WebSocketSendPath, BoardsLeaveInTheOrderOfTheChanges) {
  GameServer server(gameConfig(1));
  auto observer = arrive(server, 0, "o");
  // Arrivals and departures of distinct client IDs on several threads at once: each
  // changes the board, and an observer that got the boards out of order would end up
  // holding a stale one.
  constexpr int THREADS = 4, ROUNDS = 25;
  std::vector<std::thread> churn;
  for (int t = 0; t < THREADS; ++t) {
    churn.emplace_back([&, t] {
      for (int r = 0; r < ROUNDS; ++r) {
        auto c = WsClient::connectRaw(server.port(), ipv4Loopback(1 + t * ROUNDS + r));
        if (c && c->handshake().status == 101) c->readMessage();
      }
    });
  }
  for (auto& t : churn) t.join();
  ASSERT_TRUE(eventually([&] { return registeredCount(server.app()) == 1; }, std::chrono::seconds(10)));
  const std::string expected = currentBoard(server.app());
  std::string last;
  while (auto m = observer->readMessage()) {
    last = *m;
    if (observer->expectNoFrame(std::chrono::milliseconds(300))) break;
  }
  EXPECT_EQ(last, expected);
}

}  // namespace

namespace {

TEST(WebSocketSendPath, StalledReaderIsCutOffAfterTenSecondsWithoutProgress) {
  using namespace std::chrono;
  GameServer server(gameConfig());
  StderrCapture log;
  auto stalled = arrive(server, 0, "oggg");
  // A small receive window, so that what follows cannot all sit in the kernel's buffers.
  const int window = 16 * 1024;
  ASSERT_EQ(::setsockopt(stalled->fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
  auto reader = arrive(server, 1, "oogg");
  readUntil(*stalled, board("oogg"));

  // Six messages of 1 MiB: more than the socket buffers hold, less than the queue bound,
  // so the stalled peer is cut off by the stall rule alone.
  const std::string big = R"({"chunks":")" + std::string(1 << 20, 'x') + R"("})";
  for (int i = 0; i < 6; ++i) server.app().withState([&](ServerState&) { server.app().clients.broadcastJson(big); });
  const auto stalledSince = steady_clock::now();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(nextMessage(*reader) == big) << "message " << i;

  // Meanwhile the others get every board at once.
  const std::string small = board("oogg");
  while (steady_clock::now() - stalledSince < seconds(9)) {
    const auto sent = steady_clock::now();
    server.app().withState([&](ServerState&) { server.app().clients.broadcastJson(small); });
    ASSERT_EQ(nextMessage(*reader), small);
    EXPECT_LT(steady_clock::now() - sent, milliseconds(250));
    EXPECT_EQ(log.text().find("client disconnected: 127.0.0.2"), std::string::npos) << "cut off too early";
    std::this_thread::sleep_for(milliseconds(200));
  }
  ASSERT_TRUE(eventually([&] { return log.text().find("client disconnected: 127.0.0.2") != std::string::npos; },
                         seconds(5)))
      << log.text();
  const auto cutAfter = steady_clock::now() - stalledSince;
  EXPECT_GE(cutAfter, seconds(9));
  EXPECT_LT(cutAfter, seconds(13));
  EXPECT_EQ(nextMessage(*reader), board("oggg"));  // the departure reaches the others
}

}  // namespace
