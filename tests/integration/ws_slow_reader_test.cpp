// Readers that fall behind, and peers that flood: a reader that reads late is never cut
// while it reads, ends with the newest board, and costs the server no more than the
// bound; nobody else waits for it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "connections/messages.h"
#include "support/game_server.h"
#include "support/http_server_fixture.h"
#include "websocket/connection.h"
#include "websocket/frame.h"

namespace {

using namespace std::chrono;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SCALE = 4;  // sanitizer builds run a quarter of the load
#else
constexpr int SCALE = 1;
#endif

// Reads whatever has arrived without waiting; returns the last data message, if any.
std::optional<std::string> drain(WsClient& client) {
  client.setTimeout(milliseconds(0));
  std::optional<std::string> last;
  while (auto m = client.readMessage()) last = std::move(m);
  return last;
}

// Every client reads once a second until each holds `expected()` and the server is quiet.
bool readOnceASecondUntilAllHold(std::vector<std::unique_ptr<WsClient>>& clients,
                                 const std::function<std::string()>& expected, seconds limit) {
  std::vector<std::string> last(clients.size());
  const auto deadline = steady_clock::now() + limit;
  while (steady_clock::now() < deadline) {
    std::this_thread::sleep_for(seconds(1));
    bool arrived = false;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (auto m = drain(*clients[i])) {
        last[i] = std::move(*m);
        arrived = true;
      }
    }
    const std::string now = expected();
    if (!arrived && std::all_of(last.begin(), last.end(), [&](const std::string& m) { return m == now; })) return true;
  }
  return false;
}

// Player n, once the server has counted it in and it has read the board of its arrival.
std::unique_ptr<WsClient> settled(GameServer& server, int n, std::size_t registered) {
  auto p = server.player(n);
  EXPECT_TRUE(eventually([&] { return registeredCount(server.app()) == registered; }));
  readUntil(*p, currentBoard(server.app()));
  return p;
}

TEST(SlowReaders, ACrowdArrivingAtOnceReadingOnceASecondIsNeverCut) {
  raiseFileLimit();
  GameServer server(gameConfig());
  StderrCapture log;
  const int players = 1000 / SCALE;
  std::vector<std::unique_ptr<WsClient>> clients(players);
  std::vector<std::thread> arriving;
  for (int t = 0; t < 4; ++t) {
    arriving.emplace_back([&, t] {
      for (int n = t; n < players; n += 4) clients[n] = WsClient::open(server.port(), ipv4Loopback(n));
    });
  }
  for (auto& t : arriving) t.join();
  for (const auto& c : clients) ASSERT_TRUE(c);
  EXPECT_TRUE(readOnceASecondUntilAllHold(clients, [&] { return currentBoard(server.app()); }, seconds(60)));
  EXPECT_EQ(registeredCount(server.app()), static_cast<std::size_t>(players));
  EXPECT_EQ(log.text().find("error broadcasting"), std::string::npos);
}

// A reader that stops while hundreds of boards go out, then reads again: it is not cut,
// it gets every other message in its order, and its last board is the newest.
TEST(SlowReaders, AReaderThatPausesGetsEveryMessageAndTheNewestBoard) {
  GameServer server(gameConfig());
  App& app = server.app();
  auto paused = settled(server, 0, 1);
  const std::string pad(40'000, ' ');  // a board of about a thousand players
  std::vector<std::string> notes;
  std::string lastBoard;
  const std::uint64_t boardsBefore = app.sends.boardMessages.value();
  const std::uint64_t boardBytesBefore = app.sends.boardBytes.value();
  std::uint64_t boardBytes = 0;
  for (int i = 0; i < 500; ++i) {
    lastBoard = R"({"chunks":[],"n":)" + std::to_string(i) + pad + "}";
    boardBytes += plainMessageFrames(lastBoard).size();
    app.withState([&](ServerState&) {
      app.clients.broadcastJson(lastBoard, SendKind::Board);
      if (i % 50 == 0) {
        notes.push_back(R"({"note":)" + std::to_string(i) + "}");
        app.clients.broadcastJson(notes.back());
      }
    });
  }
  std::vector<std::string> got;
  paused->setTimeout(milliseconds(500));
  while (auto m = paused->readMessage()) got.push_back(std::move(*m));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), lastBoard);
  std::vector<std::string> gotNotes;
  for (const auto& m : got)
    if (m.starts_with(R"({"note":)")) gotNotes.push_back(m);
  EXPECT_EQ(gotNotes, notes);
  EXPECT_LT(got.size(), 250u) << "stale boards were not replaced";
  // Every board was handed to the one reader: it arrived or a newer one replaced it.
  EXPECT_EQ(app.sends.boardMessages.value() - boardsBefore, 500u);
  EXPECT_EQ(app.sends.boardBytes.value() - boardBytesBefore, boardBytes);
  EXPECT_EQ(app.sends.boardsReplaced.value(), 500u - (got.size() - gotNotes.size()));
  EXPECT_EQ(registeredCount(app), 1u);
}

std::size_t heapInUse() {
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Empty masked pings, `count` of them, in one buffer.
std::string pings(std::size_t count) {
  std::string out;
  out.reserve(count * 6);
  for (std::size_t i = 0; i < count; ++i) out.append("\x89\x80\x01\x02\x03\x04", 6);
  return out;
}

// A peer that pings without reading holds one pong: the server's memory stays within the
// queue bound while millions of pings arrive, and comes back once the peer is gone.
TEST(SlowReaders, AFloodOfUnreadPingsHoldsOnePong) {
  GameServer server(gameConfig());
  StderrCapture log;
  auto flooder = settled(server, 0, 1);
  const std::size_t before = heapInUse();
  std::atomic<std::size_t> peak{before};
  std::atomic<bool> flooding{true};
  std::thread sampler([&] {
    while (flooding) {
      peak = std::max(peak.load(), heapInUse());
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  const std::string burst = pings(100'000);
  for (int i = 0; i < 50 / SCALE; ++i) ASSERT_TRUE(flooder->sendRaw(burst));
  auto other = settled(server, 1, 2);  // the server still answers others, and keeps the flooder
  flooding = false;
  sampler.join();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(log.text().find("error broadcasting"), std::string::npos) << log.text();
  EXPECT_LT(peak - before, Connection::MIN_QUEUE_BOUND) << "peak heap growth";
  flooder.reset();
  EXPECT_TRUE(eventually([&] { return registeredCount(server.app()) == 1; }));
  EXPECT_LT(heapInUse(), before + 1024 * 1024) << "memory held after the peer left";
#endif
}

// A peer that flooded pings and then reads everything at full speed: while it drains,
// another player's ping is answered within 100 ms every time.
TEST(SlowReaders, DrainingAFloodedPeerHoldsUpNobody) {
  GameServer server(gameConfig());
  auto flooder = settled(server, 0, 1);
  auto other = settled(server, 1, 2);
  const std::string burst = pings(100'000);
  for (int i = 0; i < 20 / SCALE; ++i) ASSERT_TRUE(flooder->sendRaw(burst));
  std::atomic<bool> draining{true};
  std::thread reader([&] {
    flooder->setTimeout(milliseconds(300));
    while (flooder->readFrame()) {
    }
    draining = false;
  });
  milliseconds slowest{0};
  int pongs = 0;
  other->setTimeout(milliseconds(1000));
  while (draining && pongs < 200) {
    const auto sent = steady_clock::now();
    ASSERT_TRUE(other->sendFrame(Frame{true, Frame::Ping, "p"}));
    std::optional<Frame> f;
    while ((f = other->readFrame()) && f->opcode != Frame::Pong) {
    }
    ASSERT_TRUE(f) << "no pong";
    slowest = std::max(slowest, duration_cast<milliseconds>(steady_clock::now() - sent));
    ++pongs;
    std::this_thread::sleep_for(milliseconds(5));
  }
  reader.join();
  EXPECT_LT(slowest, milliseconds(100));
}

}  // namespace
