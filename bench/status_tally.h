#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Counts the chunks of a board message by status, fed in slices cut anywhere. Only a
// status value follows the three bytes `":"` in a board (the other members are
// numbers), and its first letters tell the three apart: o(range), gra(y), gre(en). The
// bytes of a value cut by a slice's end wait for the next slice.
class StatusTally {
 public:
  void reset() { *this = StatusTally{}; }
  void feed(std::string_view slice);

  std::uint32_t orange() const { return orange_; }
  std::uint32_t green() const { return green_; }
  std::uint32_t gray() const { return gray_; }

 private:
  enum class Seen { Orange, Green, Gray, Other, Unknown };

  // What the value at `at` (its `":"`) is, or Unknown when the bytes end too soon.
  static Seen classify(std::string_view bytes, std::size_t at);
  void count(Seen seen);
  // Counts the values that begin in the carry; the rest of the slice is scanned after.
  void feedCarry(std::string_view slice);

  std::string carry_;
  std::uint32_t orange_ = 0;
  std::uint32_t green_ = 0;
  std::uint32_t gray_ = 0;
};
