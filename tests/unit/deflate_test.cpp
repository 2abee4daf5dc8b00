#include "websocket/deflate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "connections/messages.h"
#include "websocket/frame.h"

namespace {

using namespace std::string_literals;

constexpr std::size_t LIMIT = 65536;

std::string randomBytes(std::size_t n) {
  std::mt19937 random(11);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

std::vector<Chunk> boardOf(std::int64_t size) {
  std::vector<Chunk> chunks;
  for (std::int64_t id = 1; id <= size; ++id) chunks.push_back({id, id % 7 == 0 ? ChunkStatus::Green : ChunkStatus::Orange, id % 20});
  return chunks;
}

TEST(Deflate, RoundTripsAndShrinksBoards) {
  const std::string board = chunksJson(boardOf(1000));
  const std::string payloads[] = {"", "x", R"({"action":"join"})", board, randomBytes(LIMIT), std::string(LIMIT, 'a')};
  for (const std::string& payload : payloads) {
    const std::string compressed = deflateMessage(payload);
    std::string inflated = "left over";
    ASSERT_EQ(inflateMessage(compressed, LIMIT, inflated), InflateOutcome::Done) << payload.size();
    EXPECT_TRUE(inflated == payload) << payload.size() << " bytes came back as " << inflated.size();
  }
  EXPECT_LT(deflateMessage(board).size(), board.size() / 5);
}

// The forms RFC 7692 shows for "Hello": a flushed block, one with BFINAL set (followed by
// the byte of the empty block whose tail was removed), and two stored blocks.
TEST(Deflate, InflatesTheFormsOfTheRfc) {
  const std::string forms[] = {
      "\xf2\x48\xcd\xc9\xc9\x07\x00"s,
      "\xf3\x48\xcd\xc9\xc9\x07\x00\x00"s,
      "\x00\x05\x00\xfa\xff\x48\x65\x6c\x6c\x6f\x00"s,
  };
  for (const std::string& form : forms) {
    std::string out;
    EXPECT_EQ(inflateMessage(form, LIMIT, out), InflateOutcome::Done);
    EXPECT_EQ(out, "Hello");
  }
  EXPECT_EQ(deflateMessage("Hello"), "\xf2\x48\xcd\xc9\xc9\x07\x00"s) << "the flush tail is removed";
}

TEST(Deflate, StopsAtTheLimit) {
  std::string out;
  EXPECT_EQ(inflateMessage(deflateMessage(std::string(LIMIT, 'z')), LIMIT, out), InflateOutcome::Done);
  EXPECT_EQ(out.size(), LIMIT) << "exactly the limit is allowed";

  EXPECT_EQ(inflateMessage(deflateMessage(std::string(LIMIT + 1, 'z')), LIMIT, out), InflateOutcome::TooBig);
  // A bomb: a few kilobytes that would inflate to 1 MiB. Work and memory stop at the limit.
  const std::string bomb = deflateMessage(std::string(1 << 20, '\0'));
  ASSERT_LT(bomb.size(), 8000u);
  EXPECT_EQ(inflateMessage(bomb, LIMIT, out), InflateOutcome::TooBig);
  EXPECT_LE(out.size(), LIMIT + 1);
  EXPECT_LE(out.capacity(), 2 * LIMIT);
}

TEST(Deflate, RefusesCorruptData) {
  const std::string corrupt[] = {
      "\xff\xff\xff\xff"s,                  // reserved block type 3
      "\x00\x05\x00\x00\x00Hello"s,         // stored block whose length check fails
      "\x05\xe0\xff\xff\xff\xff"s,          // dynamic block with an impossible code table
  };
  for (const std::string& data : corrupt) {
    std::string out;
    EXPECT_EQ(inflateMessage(data, LIMIT, out), InflateOutcome::Corrupt) << testing::PrintToString(data);
  }
}

TEST(Deflate, CompressedFrameSetsRsv1) {
  EXPECT_EQ(compressedMessageFrames("\xf2\x48\xcd\xc9\xc9\x07\x00"s), "\xc1\x07\xf2\x48\xcd\xc9\xc9\x07\x00"s);
  const std::string long_(300, 'p');
  EXPECT_EQ(compressedMessageFrames(long_), "\xc1\x7e\x01\x2c"s + long_);
}

}  // namespace
