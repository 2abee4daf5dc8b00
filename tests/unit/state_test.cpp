#include <gtest/gtest.h>

#include "game/state.h"

TEST(ServerState, StartsWithMinClientsGrayChunks) {
  ServerState s(4);
  ASSERT_EQ(s.Chunks.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.Chunks[i], (Chunk{i + 1, ChunkStatus::Gray, 0}));
}
