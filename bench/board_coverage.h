#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// Which boards the prompt readers hold. Boards are numbered in the order a prompt reader
// first finished them (broadcasts leave in the order of the changes, so that is their
// order), and a reader that holds board k has passed every board before it: a board a
// reader skipped was replaced by a newer one in the server's queue. Once tracking
// begins, the time at which the last prompt reader passed each board is kept.
class BoardCoverage {
 public:
  using Clock = std::chrono::steady_clock;
  // Less than the 20 ticks a board needs at least to come back.
  static constexpr std::chrono::seconds RECURRENCE{10};
  // Boards are numbered from 1; 0 is "no board yet".
  using Board = std::uint32_t;

  // A prompt reader whose newest board was `newest` finished the board with this digest;
  // its number. A digest the reader has passed already, first held long ago, is the same
  // board come back (the same chunks and timers after a join's 20 ticks): it is numbered
  // anew. One first held lately is a board another reader had before an older one, whose
  // place in the queue it took; it keeps its number.
  Board held(std::uint64_t digest, Board newest, Clock::time_point now);
  // When a prompt reader first finished the board with this digest, if one did.
  std::optional<Clock::time_point> firstHeldByDigest(std::uint64_t digest) const;
  Clock::time_point firstHeld(Board board) const { return firstHeld_[board]; }
  Board newest() const { return static_cast<Board>(firstHeld_.size() - 1); }

  // From now on every prompt reader is followed; `levels` holds the newest board of each.
  void beginTracking(const std::vector<Board>& levels, Clock::time_point now);
  bool tracking() const { return tracking_; }
  // A followed reader moved from one board to a newer one, or left (to nullopt).
  void move(Board from, std::optional<Board> to, Clock::time_point now);
  // The newest board every followed reader has passed.
  Board passedByAll() const { return floor_; }
  // When the last followed reader passed `board`, if it has.
  std::optional<Clock::time_point> passedByAllAt(Board board) const;

 private:
  void raiseFloor(Clock::time_point now);

  std::unordered_map<std::uint64_t, Board> numbers_;
  std::vector<Clock::time_point> firstHeld_{Clock::time_point{}};
  bool tracking_ = false;
  std::vector<std::uint32_t> readersAt_;  // followed readers whose newest board is k
  std::vector<Clock::time_point> allAt_;
  Board floor_ = 0;
};
