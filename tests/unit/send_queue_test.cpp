/*
 * Drives the queue of outgoing frames through push, gather and consume. Gathering leaves the
 * entries in place, so pending() can show what is still to be written, and consume then drops
 * bytes from the front, even part way into an entry. The kind given to push decides whether an
 * older entry gives way to the new one, and bytes() and cost() must follow that change.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "websocket/send_queue.h"

namespace {

constexpr auto M = SendKind::Message;
constexpr auto B = SendKind::Board;
constexpr auto P = SendKind::Pong;

// Everything the queue would write, in order, as one text.
std::string pending(const SendQueue& q) {
  // Far more slots than the tests using this helper have entries, so one gather shows the whole
  // queue.
  std::array<iovec, 1024> iov;
  std::string out;
  const std::size_t n = q.gather(iov);
  for (std::size_t i = 0; i < n; ++i) out.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
  return out;
}

TEST(SendQueue, ANewerBoardReplacesOnlyTheNewestWaitingBoard) {
  struct Step {
    const char* text;
    SendKind kind;
  };
  struct Case {
    const char* name;
    std::vector<Step> pushes;
    std::size_t writtenBefore;  // bytes written after the first push
    std::string expected;
  };
  const Case cases[] = {
      {"boards in a row leave the newest", {{"b1|", B}, {"b2|", B}, {"b3|", B}}, 0, "b3|"},
      {"a message keeps its place", {{"b1|", B}, {"ack|", M}, {"b2|", B}, {"b3|", B}}, 0, "b1|ack|b3|"},
      {"a begun board is finished", {{"b1|", B}, {"b2|", B}}, 1, "1|b2|"},
      {"a board never replaces a message", {{"m1|", M}, {"b1|", B}}, 0, "m1|b1|"},
      {"a message never replaces a board", {{"b1|", B}, {"m1|", M}}, 0, "b1|m1|"},
      {"pongs keep the newest only", {{"p1|", P}, {"p2|", P}, {"p3|", P}}, 0, "p3|"},
      {"a newer pong drops the older one anywhere", {{"p1|", P}, {"b1|", B}, {"p2|", P}}, 0, "b1|p2|"},
      {"a begun pong is finished", {{"p1|", P}, {"p2|", P}}, 2, "|p2|"},
  };
  for (const Case& c : cases) {
    SendQueue q;
    q.push(makeSharedFrames(c.pushes[0].text), c.pushes[0].kind);
    // Only the first entry is queued here, so this leaves it partly written. It can no longer be
    // replaced, since the peer already has the start of its frame: after one byte of "b1|", the
    // rest, "1|", must still go out before "b2|".
    if (c.writtenBefore) q.consume(c.writtenBefore);
    for (std::size_t i = 1; i < c.pushes.size(); ++i) q.push(makeSharedFrames(c.pushes[i].text), c.pushes[i].kind);
    EXPECT_EQ(pending(q), c.expected) << c.name;
    EXPECT_EQ(q.bytes(), c.expected.size()) << c.name;
  }
}

TEST(SendQueue, WritesInPiecesAcrossEntriesAndDrainsEmpty) {
  SendQueue q;
  for (const char* m : {"alpha", "beta", "gamma"}) q.push(makeSharedFrames(m), M);
  q.consume(3);
  EXPECT_EQ(pending(q), "habetagamma");
  // Seven bytes span three entries: "ha", "beta" and the g of "gamma".
  q.consume(7);
  EXPECT_EQ(pending(q), "amma");
  q.push(makeSharedFrames("delta"), B);
  q.consume(4);
  EXPECT_EQ(pending(q), "delta");
  q.consume(5);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
  EXPECT_EQ(q.cost(), 0u);
}

TEST(SendQueue, EveryEntryCostsItsOverhead) {
  SendQueue q;
  for (int i = 0; i < 10; ++i) q.push(makeSharedFrames("ab"), M);
  EXPECT_EQ(q.cost(), 10 * (2 + SendQueue::ENTRY_COST));
  // The length is given because the second byte is NUL, where a plain literal would end.
  for (int i = 0; i < 1000; ++i) q.push(makeSharedFrames(std::string("\x8a\x00", 2)), P);
  // Ten messages and the one pong left make 11 entries, of two bytes each.
  EXPECT_EQ(q.cost(), 11 * (2 + SendQueue::ENTRY_COST)) << "a flood of pongs holds one";
}

// Draining from the front costs what is written, not what is left: a million entries
// written 64 at a time take a blink, where moving the rest on every write would not.
TEST(SendQueue, DrainingALongQueueIsLinear) {
  SendQueue q;
  const auto frames = makeSharedFrames("x");
  constexpr std::size_t ENTRIES = 1'000'000;
  for (std::size_t i = 0; i < ENTRIES; ++i) q.push(frames, M);
  const auto start = std::chrono::steady_clock::now();
  std::array<iovec, 64> iov;
  std::size_t written = 0;
  while (!q.empty()) {
    // gather returns a number of pieces, not bytes. The two agree here because each entry is one
    // byte long, so n can go straight to consume.
    std::size_t n = q.gather(iov);
    q.consume(n);
    written += n;
  }
  EXPECT_EQ(written, ENTRIES);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
