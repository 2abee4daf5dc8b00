#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "game/state.h"
#include "support/state_invariants.h"

namespace {

constexpr auto G = ChunkStatus::Gray;
constexpr auto O = ChunkStatus::Orange;
constexpr auto N = ChunkStatus::Green;

struct RecomputeCase {
  const char* name;
  std::int64_t minClients;
  int connected;                        // distinct client IDs
  std::vector<Chunk> before;            // empty: the fresh board
  std::vector<ChunkStatus> expected;    // statuses after one recomputation
};

std::vector<Chunk> board(std::initializer_list<std::pair<ChunkStatus, int>> cells) {
  std::vector<Chunk> out;
  for (auto [status, timer] : cells) out.push_back(Chunk{std::int64_t(out.size()) + 1, status, timer});
  return out;
}

TEST(UpdateStatuses, ResizesAndRecolours) {
  const RecomputeCase cases[] = {
      {"nobody connected", 4, 0, {}, {G, G, G, G}},
      {"min 0, nobody", 0, 0, {}, {}},
      {"three of four", 4, 3, {}, {O, O, O, G}},
      {"six grow the board", 4, 6, {}, {O, O, O, O, O, O}},
      {"six drop to two", 4, 2, board({{O, 0}, {O, 0}, {O, 0}, {O, 0}, {O, 0}, {O, 0}}), {O, O, G, G}},
      {"green last chunk stops the shrink", 4, 2,
       board({{O, 0}, {O, 0}, {O, 0}, {O, 0}, {O, 0}, {N, 9}}), {O, O, G, G, G, N}},
      {"green inside does not stop the shrink", 4, 2,
       board({{O, 0}, {O, 0}, {O, 0}, {O, 0}, {N, 9}, {O, 0}}), {O, O, G, G, N}},
      {"green first chunk of four", 4, 4, board({{N, 20}, {G, 0}, {G, 0}, {G, 0}}), {N, O, O, O}},
      {"all green, one connected", 4, 1, board({{N, 3}, {N, 4}, {N, 5}, {N, 6}}), {N, N, N, N}},
      {"min 0, chunks come with clients", 0, 2, {}, {O, O}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerState s = c.before.empty() ? ServerState(c.minClients) : ServerState(c.minClients, c.before);
    for (int i = 0; i < c.connected; ++i) s.addConnection("id" + std::to_string(i));
    const auto greensBefore = s.chunks();
    s.updateStatuses();
    const auto& after = s.chunks();
    ASSERT_EQ(after.size(), c.expected.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].ID, std::int64_t(i) + 1);
      EXPECT_EQ(after[i].Status, c.expected[i]) << "chunk " << i + 1;
      // A recomputation never touches a green chunk's timer.
      if (i < greensBefore.size() && greensBefore[i].Status == N)
        EXPECT_EQ(after[i].Timer, greensBefore[i].Timer);
      else
        EXPECT_EQ(after[i].Timer, 0);
    }
  }
}

TEST(UpdateStatuses, ConnectionsOfOneClientCountOnce) {
  ServerState s(0);
  s.addConnection("a");
  s.addConnection("a");
  s.addConnection("b");
  s.updateStatuses();
  EXPECT_EQ(s.chunks().size(), 2u);
}

// Drives the board through random connects, disconnects, joins and ticks, each followed
// by the recomputation where the server runs one, and checks every invariant after each step.
TEST(ServerStateInvariants, HoldUnderRandomSequences) {
  for (std::int64_t minClients : {0, 1, 4, 7}) {
    std::mt19937 rng(static_cast<unsigned>(minClients) * 7919u + 1u);
    ServerState s(minClients);
    std::map<std::string, int> open;  // connections per client ID, as the handlers see them
    for (int step = 0; step < 5000; ++step) {
      const std::string id = "c" + std::to_string(rng() % 9);
      bool recomputed = true;
      switch (rng() % 4) {
        case 0:
          s.addConnection(id);
          ++open[id];
          s.updateStatuses();
          break;
        case 1:
          if (open[id] == 0) continue;
          s.removeConnection(id);
          --open[id];
          s.updateStatuses();
          break;
        case 2:
          // Only connected clients send joins.
          if (open[id] > 0) s.join(id);
          recomputed = false;
          break;
        case 3: {
          const bool updated = s.countDown().updated;
          if (updated) s.updateStatuses();
          else recomputed = false;
          break;
        }
      }
      // A join or an idle tick leaves the last recomputation's colours in place, except
      // for the chunk a join turned green.
      ASSERT_EQ(testing_state::checkInvariants(s, recomputed), "")
          << "minClients " << minClients << ", step " << step;
    }
  }
}

}  // namespace
