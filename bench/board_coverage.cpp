#include "board_coverage.h"

#include <algorithm>

BoardCoverage::Board BoardCoverage::held(std::uint64_t digest, Board newest, Clock::time_point now) {
  auto [it, added] = numbers_.try_emplace(digest, static_cast<Board>(firstHeld_.size()));
  if (!added && it->second < newest && now - firstHeld_[it->second] > RECURRENCE) {
    it->second = static_cast<Board>(firstHeld_.size());
    added = true;
  }
  if (added) {
    firstHeld_.push_back(now);
    if (tracking_) {
      readersAt_.push_back(0);
      allAt_.emplace_back();
    }
  }
  return it->second;
}

std::optional<BoardCoverage::Clock::time_point> BoardCoverage::firstHeldByDigest(std::uint64_t digest) const {
  const auto it = numbers_.find(digest);
  if (it == numbers_.end()) return std::nullopt;
  return firstHeld_[it->second];
}

void BoardCoverage::beginTracking(const std::vector<Board>& levels, Clock::time_point now) {
  tracking_ = true;
  readersAt_.assign(firstHeld_.size(), 0);
  allAt_.assign(firstHeld_.size(), Clock::time_point{});
  for (const Board b : levels) ++readersAt_[b];
  floor_ = 0;
  raiseFloor(now);
}

void BoardCoverage::move(Board from, std::optional<Board> to, Clock::time_point now) {
  --readersAt_[from];
  if (to) ++readersAt_[*to];
  raiseFloor(now);
}

// The floor rises past every board no followed reader still sits at: the slowest
// reader holds it down. With no reader left, every board counts as passed.
void BoardCoverage::raiseFloor(Clock::time_point now) {
  while (floor_ < newest() && readersAt_[floor_] == 0) {
    ++floor_;
    allAt_[floor_] = now;
  }
}

std::optional<BoardCoverage::Clock::time_point> BoardCoverage::passedByAllAt(Board board) const {
  if (!tracking_ || board > floor_ || board >= allAt_.size() || allAt_[board] == Clock::time_point{}) {
    return std::nullopt;
  }
  return allAt_[board];
}
