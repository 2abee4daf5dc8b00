// The pacing of board broadcasts: a broadcast that costs too much to send at once holds
// the next one back, and the wait ends with the board as it then stands.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <vector>

#include "app/board_pacer.h"
#include "connections/messages.h"
#include "game/state.h"
#include "support/game_server.h"

namespace {

using namespace std::chrono;
using Clock = BoardPacer::Clock;

TEST(BoardPacer, HoldsBackWhileTheLastBroadcastIsOnTheWireAndThenSendsOnce) {
  boost::asio::io_context io;
  ServerState state(4);
  BoardPacer pacer;
  std::vector<Clock::time_point> sentLater;
  EXPECT_TRUE(pacer.mayBroadcast(state, Clock::now())) << "not started: nothing is held back";

  pacer.start(state, io.get_executor(), [&] {
    sentLater.push_back(Clock::now());
    pacer.broadcasted(state, Clock::now(), 1'000);
  }, 1e6);
  const auto t0 = Clock::now();
  pacer.broadcasted(state, t0, 10'000);  // 10 ms at 1 MB/s: under the least pause
  EXPECT_TRUE(pacer.mayBroadcast(state, t0));
  pacer.broadcasted(state, t0, 100'000);  // 100 ms
  EXPECT_FALSE(pacer.mayBroadcast(state, t0 + milliseconds(1)));
  EXPECT_FALSE(pacer.mayBroadcast(state, t0 + milliseconds(2)));

  io.run_for(milliseconds(300));
  ASSERT_EQ(sentLater.size(), 1u) << "the changes held back leave in one broadcast";
  EXPECT_GE(sentLater[0] - t0, milliseconds(100));
  EXPECT_LT(sentLater[0] - t0, milliseconds(250));
  EXPECT_TRUE(pacer.mayBroadcast(state, Clock::now())) << "a small broadcast holds nothing back";
}

// Players arriving one after another while boards are paced: some boards are never
// sent, but every player ends up holding the board as it stands.
TEST(BoardPacing, PlayersArrivingFastAllEndWithTheCurrentBoard) {
  GameServer server(gameConfig(4));
  // A board of a few chunks to one player is 150 bytes or more: 60 ms and up at 2.5 kB/s.
  server.paceBoards(2'500);
  std::vector<std::unique_ptr<WsClient>> players;
  for (int n = 0; n < 4; ++n) {
    players.push_back(server.player(n));
    ASSERT_TRUE(players.back());
  }
  ASSERT_TRUE(eventually([&] { return registeredCount(server.app()) == 4; }));
  const std::string final = currentBoard(server.app());
  for (auto& p : players) readUntil(*p, final);
  EXPECT_GT(server.app().events.boardsHeldBack.value(), 0u);
}

}  // namespace
