#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "board_coverage.h"
#include "message_inflater.h"
#include "status_tally.h"
#include "token_bucket.h"

namespace {

// A board as the server encodes it: chunk i+1 with the status given by statuses[i].
std::string board(const std::vector<std::string>& statuses) {
  std::string out = R"({"chunks":[)";
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (i != 0) out += ',';
    out += R"({"id":)" + std::to_string(i + 1) + R"(,"status":")" + statuses[i] + R"(","timer":)" +
           (statuses[i] == "green" ? "17" : "0") + "}";
  }
  return out + "]}";
}

// What a permessage-deflate sender puts on the wire: raw DEFLATE, flushed, without the
// last four bytes (RFC 7692 7.2.1).
std::string deflateMessage(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  EXPECT_EQ(out.substr(out.size() - 4), std::string("\x00\x00\xff\xff", 4));
  out.resize(out.size() - 4);
  return out;
}

TEST(StatusTally, CountsEveryStatusWhereverTheSlicesAreCut) {
  const std::string text = board({"orange", "green", "gray", "orange", "green", "orange", "gray"});
  for (std::size_t width = 1; width <= 9; ++width) {
    for (std::size_t first = 0; first < width; ++first) {
      StatusTally tally;
      tally.feed(std::string_view(text).substr(0, first));
      for (std::size_t at = first; at < text.size(); at += width) tally.feed(std::string_view(text).substr(at, width));
      EXPECT_EQ(tally.orange(), 3u) << "width " << width << " first " << first;
      EXPECT_EQ(tally.green(), 2u) << "width " << width << " first " << first;
      EXPECT_EQ(tally.gray(), 2u) << "width " << width << " first " << first;
    }
  }
}

TEST(StatusTally, ResetForgetsTheCountsAndAnUnfinishedValue) {
  StatusTally tally;
  tally.feed(board({"orange", "green"}));
  tally.feed(R"({"chunks":[{"id":1,"status":"gr)");
  tally.reset();
  tally.feed(R"(een"}]})");
  tally.feed(board({"gray"}));
  EXPECT_EQ(tally.orange(), 0u);
  EXPECT_EQ(tally.green(), 0u);
  EXPECT_EQ(tally.gray(), 1u);
}

TEST(MessageInflater, InflatesMessagesOneAfterAnotherWithoutSharedContext) {
  MessageInflater inflater;
  const std::vector<std::string> texts = {board(std::vector<std::string>(3000, "orange")), R"({"already_joined":true})",
                                          board({"green", "gray"})};
  for (const std::string& text : texts) {
    std::string wire = deflateMessage(text);
    std::string out;
    std::size_t pieces = 0;
    ASSERT_TRUE(inflater.inflate(wire, [&](std::string_view piece) {
      out.append(piece);
      ++pieces;
    }));
    EXPECT_EQ(out, text);
    // A large board comes out in pieces, so no connection needs room for all of it.
    if (text.size() > 100000) {
      EXPECT_GT(pieces, 1u);
    }
  }
}

TEST(MessageInflater, RefusesBytesThatAreNoDeflateStream) {
  MessageInflater inflater;
  std::string garbage = "\xff\xff\xff\xff not deflate";
  EXPECT_FALSE(inflater.inflate(garbage, [](std::string_view) {}));
  std::string good = deflateMessage("still works");
  std::string out;
  EXPECT_TRUE(inflater.inflate(good, [&](std::string_view piece) { out.append(piece); }));
  EXPECT_EQ(out, "still works");
}

using Clock = BoardCoverage::Clock;

TEST(BoardCoverage, NumbersBoardsInTheOrderTheyAreFirstHeld) {
  BoardCoverage coverage;
  const auto t0 = Clock::now();
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  EXPECT_EQ(coverage.held(0xA, 0, t0), 1u);
  EXPECT_EQ(coverage.held(0xB, 1, at(5)), 2u);
  // A reader behind the others finishes board A later: still board 1.
  EXPECT_EQ(coverage.held(0xA, 0, at(9)), 1u);
  EXPECT_EQ(coverage.firstHeldByDigest(0xA), t0);
  EXPECT_EQ(coverage.firstHeldByDigest(0xB), at(5));
  EXPECT_FALSE(coverage.firstHeldByDigest(0xC).has_value());
  // A reader that has passed board B finishes A soon after: A was replaced in its queue
  // for a while, it did not come back.
  EXPECT_EQ(coverage.held(0xA, 2, at(40)), 1u);
  // Long after, the same digest is the board come back.
  const auto later = t0 + BoardCoverage::RECURRENCE + std::chrono::milliseconds(30);
  EXPECT_EQ(coverage.held(0xA, 2, later), 3u);
  EXPECT_EQ(coverage.held(0xA, 1, later + std::chrono::milliseconds(1)), 3u);
  EXPECT_EQ(coverage.firstHeldByDigest(0xA), later);
}

TEST(BoardCoverage, ABoardIsPassedWhenTheSlowestReaderHoldsItOrANewerOne) {
  BoardCoverage coverage;
  const auto t0 = Clock::now();
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  coverage.held(0xA, 0, t0);
  coverage.beginTracking({1, 1, 0}, t0);  // two readers on board 1, one with none yet
  EXPECT_EQ(coverage.passedByAll(), 0u);
  const auto b2 = coverage.held(0xB, 1, at(1));
  const auto b3 = coverage.held(0xC, 1, at(2));
  coverage.move(1, b2, at(1));
  coverage.move(1, b3, at(2));
  EXPECT_EQ(coverage.passedByAll(), 0u);
  // The reader with no board skips straight to board 3; the slowest now holds board 2.
  coverage.move(0, b3, at(7));
  EXPECT_EQ(coverage.passedByAll(), b2);
  EXPECT_EQ(coverage.passedByAllAt(1), at(7));
  EXPECT_EQ(coverage.passedByAllAt(b2), at(7));
  EXPECT_FALSE(coverage.passedByAllAt(b3).has_value());
  // The reader on board 2 leaves: nobody holds back board 3 any more.
  coverage.move(b2, std::nullopt, at(9));
  EXPECT_EQ(coverage.passedByAll(), b3);
  EXPECT_EQ(coverage.passedByAllAt(b3), at(9));
}

TEST(TokenBucket, AllowsTheRateAndSavesNoMoreThanTheBurst) {
  const auto t0 = Clock::now();
  TokenBucket bucket(1000, 50, t0);
  EXPECT_EQ(bucket.available(t0), 0u);
  EXPECT_EQ(bucket.available(t0 + std::chrono::milliseconds(20)), 20u);
  bucket.take(20);
  EXPECT_EQ(bucket.available(t0 + std::chrono::seconds(10)), 50u);
}

}  // namespace
