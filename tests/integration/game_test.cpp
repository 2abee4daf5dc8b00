// Game play against the whole server: joins and their refusals, the unlock with the
// pieces of the cipher, and the join timer driven tick by tick.
#include <gtest/gtest.h>

#include <algorithm>

#include "connections/messages.h"
#include "connections/ticks.h"
#include "support/game_server.h"
#include "support/http_server_fixture.h"

namespace {

const std::string JOIN = R"({"action":"join"})";
const std::string ACK = "{\"already_joined\":true}\n";
const std::string ALREADY = "{\"already_joined\":true,\"error\":\"you are already joined!\"}\n";
const std::string FULL = "{\"error\":\"enough people already joined\"}\n";
const std::string UNLOCKED = R"({"unlocked":true})";
const std::string REJOIN = "{\"can_rejoin\":true}\n";
const std::string TEXT = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG";
const std::string KEY = "LEMONADEBCXYZQRS";  // gameConfig()'s key

// Enciphered the long way round, for a text and a key of capitals: each capital moves
// forward by its key letter, key positions counted in bytes.
std::string encipherCapitals(const std::string& text, const std::string& key) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = char('A' + (out[i] - 'A' + key[i % key.size()] - 'A') % 26);
  return out;
}

std::string piece(const std::string& label, const std::string& text) {
  return "{\"cipher_chunk\":\"" + label + ": " + text + "\"}\n";
}

// A board from one letter per chunk (o orange, g gray, digits: green with that timer as
// the letters a..t = 1..20).
std::string board(std::string_view cells) {
  std::vector<Chunk> chunks;
  for (char c : cells) {
    Chunk k{std::int64_t(chunks.size()) + 1, ChunkStatus::Gray, 0};
    if (c == 'o') k.Status = ChunkStatus::Orange;
    if (c >= 'A' && c <= 'T') k = Chunk{k.ID, ChunkStatus::Green, c - 'A' + 1};
    chunks.push_back(k);
  }
  return chunksJson(chunks);
}
constexpr char T20 = 'T';

class GameTest : public ::testing::Test {
 protected:
  void start(std::int64_t minClients = 4) { server = std::make_unique<GameServer>(gameConfig(minClients)); }
  // Connects player n and reads its messages up to the board of its own arrival.
  std::unique_ptr<WsClient> arrive(int n, std::string_view boardAfter) {
    auto p = server->player(n);
    readUntil(*p, board(boardAfter));
    return p;
  }
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) handleTick(server->app());
  }

  StderrCapture log;
  std::unique_ptr<GameServer> server;
};

TEST_F(GameTest, JoinTakesTheFirstOrangeChunk) {
  start();
  auto a = arrive(0, "oggg");
  auto b = arrive(1, "oogg");
  readUntil(*a, board("oogg"));
  a->sendText(JOIN);
  EXPECT_EQ(nextMessage(*a), board("Togg"));
  EXPECT_EQ(nextMessage(*a), ACK);
  EXPECT_EQ(nextMessage(*b), board("Togg"));
  EXPECT_TRUE(a->expectNoFrame(std::chrono::milliseconds(150)));  // no unlock with one green
  EXPECT_NE(log.text().find("client joined: 127.0.0.2 (chunk: 1, total joined: 1/4)\n"), std::string::npos);

  a->sendText(JOIN);
  EXPECT_EQ(nextMessage(*a), ALREADY);
  b->sendFrame(Frame{true, Frame::Binary, JOIN + "trailing"});  // binary, trailing bytes: still a join
  EXPECT_EQ(nextMessage(*b), board("TTgg"));
  EXPECT_EQ(nextMessage(*b), ACK);
}

TEST_F(GameTest, FullBoardRefusesAndNoOrangeChunkGetsNoAnswer) {
  start();
  std::vector<std::unique_ptr<WsClient>> players;
  const char* boards[] = {"oggg", "oogg", "ooog", "oooo"};
  for (int i = 0; i < 4; ++i) players.push_back(arrive(i, boards[i]));
  for (auto& p : players) {
    p->sendText(JOIN);
    readUntil(*p, ACK);
  }
  players[3].reset();  // its chunk stays green
  ASSERT_TRUE(eventually([&] { return registeredCount(server->app()) == 3; }));
  auto late = server->player(4);
  readUntil(*late, board("TTTT"));
  late->sendText(JOIN);
  EXPECT_EQ(nextMessage(*late), FULL);

  // Two players, the first joins and leaves: chunk 1 green, the rest gray.
  start();
  auto first = arrive(0, "oggg");
  auto second = arrive(1, "oogg");
  first->sendText(JOIN);
  readUntil(*first, ACK);
  first.reset();
  readUntil(*second, board("Tggg"));
  second->sendText(JOIN);
  EXPECT_TRUE(second->expectNoFrame(std::chrono::milliseconds(300)));
}

TEST_F(GameTest, FourPlayersUnlockAndFifthRecutsIntoThirds) {
  start();
  std::vector<std::unique_ptr<WsClient>> players;
  const char* boards[] = {"oggg", "oogg", "ooog", "oooo"};
  for (int i = 0; i < 4; ++i) players.push_back(arrive(i, boards[i]));
  for (int i = 0; i < 3; ++i) {
    players[i]->sendText(JOIN);
    readUntil(*players[i], ACK);
  }
  players[3]->sendText(JOIN);
  const std::string enciphered = encipherCapitals(TEXT, KEY);
  const std::string expected[] = {piece("c_0", enciphered.substr(0, 22)), piece("c_1", enciphered.substr(22)),
                                  piece("k_0", KEY.substr(0, 8)), piece("k_1", KEY.substr(8))};
  readUntil(*players[3], board("TTTT"));
  EXPECT_EQ(nextMessage(*players[3]), ACK);
  EXPECT_EQ(nextMessage(*players[3]), UNLOCKED);
  EXPECT_EQ(nextMessage(*players[3]), expected[3]);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    readUntil(*players[i], UNLOCKED);
    EXPECT_EQ(nextMessage(*players[i]), expected[i]);
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("distributing cipher to 127.0.0.2: c_0\n"), std::string::npos);
  EXPECT_NE(text.find("distributing cipher to 127.0.0.5: k_1\n"), std::string::npos);
  EXPECT_EQ(text.find(KEY.substr(0, 8)), std::string::npos) << "the key must never be logged";

  auto fifth = arrive(4, "TTTTo");
  fifth->sendText(JOIN);
  readUntil(*fifth, UNLOCKED);
  EXPECT_EQ(nextMessage(*fifth), piece("k_1", KEY.substr(8)));
  const std::string thirds[] = {enciphered.substr(0, 15), enciphered.substr(15, 14), enciphered.substr(29)};
  for (int i = 0; i < 3; ++i) {
    readUntil(*players[i], UNLOCKED);
    EXPECT_EQ(nextMessage(*players[i]), piece("c_" + std::to_string(i), thirds[i]));
  }
  readUntil(*players[3], UNLOCKED);
  EXPECT_EQ(nextMessage(*players[3]), piece("k_0", KEY.substr(0, 8)));
}

TEST_F(GameTest, OnlyTheJoinedConnectionOfAClientGetsItsPiece) {
  start(2);
  auto joined = arrive(0, "og");
  auto sameClient = server->player(0);
  readUntil(*sameClient, board("og"));
  auto other = arrive(1, "oo");
  joined->sendText(JOIN);
  readUntil(*joined, ACK);
  other->sendText(JOIN);
  readUntil(*other, piece("k_0", KEY));
  readUntil(*joined, UNLOCKED);
  EXPECT_EQ(nextMessage(*joined), piece("c_0", encipherCapitals(TEXT, KEY)));
  readUntil(*sameClient, UNLOCKED);
  EXPECT_TRUE(sameClient->expectNoFrame(std::chrono::milliseconds(200)));

  // Its joined connection leaves; the client is still joined through the other one, so
  // its piece goes to nobody and the next client still gets the key piece.
  sameClient->sendText(JOIN);
  EXPECT_EQ(nextMessage(*sameClient), ALREADY);
  joined.reset();
  ASSERT_TRUE(eventually([&] { return registeredCount(server->app()) == 2; }));
  readUntil(*other, board("TT"));
  auto third = arrive(2, "TTo");
  third->sendText(JOIN);
  readUntil(*other, UNLOCKED);
  EXPECT_EQ(nextMessage(*other), piece("c_1", encipherCapitals(TEXT, KEY).substr(22)));
  readUntil(*third, UNLOCKED);
  EXPECT_EQ(nextMessage(*third), piece("k_0", KEY));
  readUntil(*sameClient, UNLOCKED);
  EXPECT_TRUE(sameClient->expectNoFrame(std::chrono::milliseconds(200)));
}

TEST_F(GameTest, WithoutMinimumEveryJoinUnlocks) {
  start(0);
  auto p = server->player(0);
  EXPECT_EQ(nextMessage(*p), R"({"already_joined":false,"chunks":[{"id":1,"status":"orange","timer":0}]})");
  readUntil(*p, board("o"));
  p->sendText(JOIN);
  EXPECT_EQ(nextMessage(*p), board("T"));
  EXPECT_EQ(nextMessage(*p), ACK);
  EXPECT_EQ(nextMessage(*p), UNLOCKED);
  EXPECT_EQ(nextMessage(*p), piece("c_0", encipherCapitals(TEXT, KEY)));
}

TEST_F(GameTest, TicksCountDownAndExpireWithRejoinNotices) {
  start();
  auto holder = arrive(0, "oggg");
  auto holderTab = server->player(0);  // same client ID, never joined itself
  readUntil(*holderTab, board("oggg"));
  auto watcher = arrive(1, "oogg");
  holder->sendText(JOIN);
  readUntil(*holder, ACK);
  readUntil(*holderTab, board("Togg"));
  readUntil(*watcher, board("Togg"));

  tick();
  for (auto* c : {holder.get(), holderTab.get(), watcher.get()}) EXPECT_EQ(nextMessage(*c), board("Sogg"));
  tick(18);
  readUntil(*watcher, board("Aogg"));
  tick();
  // Every connection of the holder hears it may join again, before the board of that tick.
  for (auto* c : {holder.get(), holderTab.get()}) {
    readUntil(*c, board("Aogg"));
    EXPECT_EQ(nextMessage(*c), REJOIN);
    EXPECT_EQ(nextMessage(*c), board("oogg"));
  }
  EXPECT_EQ(nextMessage(*watcher), board("oogg"));
  EXPECT_FALSE(server->app().withState([](ServerState& s) { return s.isJoined("127.0.0.2"); }));
  tick();  // nothing green: nothing sent
  EXPECT_TRUE(watcher->expectNoFrame(std::chrono::milliseconds(150)));
  holderTab->sendText(JOIN);  // no longer joined: a new join, not a refusal
  EXPECT_EQ(nextMessage(*holderTab), board("Togg"));
}

TEST_F(GameTest, ExpiriesInOneTickAndTheBoardShrinking) {
  start(1);
  auto a = arrive(0, "o");
  auto b = arrive(1, "oo");
  auto c = arrive(2, "ooo");
  for (auto* p : {a.get(), b.get(), c.get()}) {
    p->sendText(JOIN);
    readUntil(*p, ACK);
  }
  // The last two leave: their chunks stay green without holders, the board stays long.
  b.reset();
  c.reset();
  ASSERT_TRUE(eventually([&] { return registeredCount(server->app()) == 1; }));
  tick(19);
  readUntil(*a, board("AAA"));
  tick();
  EXPECT_EQ(nextMessage(*a), REJOIN);
  EXPECT_EQ(nextMessage(*a), board("o"));  // one recomputation, one board, shorter
  EXPECT_TRUE(a->expectNoFrame(std::chrono::milliseconds(150)));
}

}  // namespace
