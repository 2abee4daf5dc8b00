// The game while nobody reads standard error, as when the reader of a service manager's
// pipe stops draining: joins, their broadcasts and the unlock go on at full speed, and
// once the pipe is read again the log shows what it kept, in order, and how much it dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "connections/messages.h"
#include "server/log.h"
#include "support/game_server.h"
#include "support/log_text.h"
#include "support/stderr_pipe.h"

using namespace std::chrono_literals;

namespace {

const std::string JOIN = R"({"action":"join"})";
const std::string ACK = "{\"already_joined\":true}\n";
const std::string UNLOCKED = R"({"unlocked":true})";
constexpr int PLAYERS = 20;

std::string allJoinedBoard() {
  std::vector<Chunk> chunks;
  for (int i = 1; i <= PLAYERS; ++i) chunks.push_back(Chunk{i, ChunkStatus::Green, 20});
  return chunksJson(chunks);
}

}  // namespace

TEST(LogStall, GameGoesOnWhileStandardErrorIsNotReadAndTheGapIsNoted) {
  std::future<std::vector<std::string>> logging;
  GameServer server(gameConfig(PLAYERS));
  // Ends first, releasing any thread of the server or of `logging` stuck in the pipe.
  StderrPipe pipe;
  // The queue is left room for about a kilobyte of the game's lines: a dozen or so.
  logging = std::async(std::launch::async, [] { return logFillerLines(LOG_QUEUE_BYTES / FILLER_LINE_BYTES - 1); });
  ASSERT_EQ(logging.wait_for(2s), std::future_status::ready) << "log() waited for standard error";
  const std::vector<std::string> filler = logging.get();

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<WsClient>> players;
  for (int i = 0; i < PLAYERS; ++i) {
    players.push_back(server.player(i));
    ASSERT_TRUE(players.back());
    nextMessage(*players.back());  // its arrival is through before the next one's begins
    ASSERT_FALSE(HasFailure()) << "player " << i << " was not let in";
  }
  for (int i = 0; i < PLAYERS; ++i) {
    players[i]->sendText(JOIN);
    readUntil(*players[i], ACK);
    ASSERT_FALSE(HasFailure()) << "the join of player " << i << " was not acknowledged";
  }
  // The last join unlocks: everyone has seen every join, then the unlock and a piece.
  for (int i = 0; i < PLAYERS; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string> before = readUntil(*players[i], UNLOCKED);
    if (i + 1 < PLAYERS) {
      EXPECT_NE(std::find(before.begin(), before.end(), allJoinedBoard()), before.end());
    }
    EXPECT_EQ(nextMessage(*players[i]).rfind("{\"cipher_chunk\":\"", 0), 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the game waited for standard error";
  EXPECT_FALSE(flushLog(10ms)) << "the pipe was read after all";

  // The filler, the game's first lines as far as there was room, then the note for the
  // rest: every player connected, joined and was given a piece, three lines each.
  const std::vector<std::string> messages = logMessages(pipe.drain());
  ASSERT_GT(messages.size(), filler.size() + 1);
  EXPECT_TRUE(std::equal(filler.begin(), filler.end(), messages.begin()));
  const std::size_t kept = messages.size() - filler.size() - 1;
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, std::size_t(PLAYERS));
  for (std::size_t i = 0; i < kept; ++i) {
    EXPECT_EQ(messages[filler.size() + i], "client connected: " + ipv4Loopback(int(i)) +
                                               " (total connected: " + std::to_string(i + 1) + ")");
  }
  EXPECT_EQ(messages.back(), "log: " + std::to_string(3 * PLAYERS - kept) +
                                 " lines dropped: standard error was not being read");
}
