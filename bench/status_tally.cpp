#include "status_tally.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view MARK = "\":\"";
// The mark and the three letters that decide the value.
constexpr std::size_t NEEDED = MARK.size() + 3;

}  // namespace

StatusTally::Seen StatusTally::classify(std::string_view bytes, std::size_t at) {
  const std::size_t value = at + MARK.size();
  if (value >= bytes.size()) return Seen::Unknown;
  if (bytes[value] == 'o') return Seen::Orange;
  if (bytes[value] != 'g') return Seen::Other;
  if (value + 2 >= bytes.size()) return Seen::Unknown;
  if (bytes[value + 2] == 'e') return Seen::Green;
  return bytes[value + 2] == 'a' ? Seen::Gray : Seen::Other;
}

void StatusTally::count(Seen seen) {
  if (seen == Seen::Orange) ++orange_;
  if (seen == Seen::Green) ++green_;
  if (seen == Seen::Gray) ++gray_;
}

void StatusTally::feedCarry(std::string_view slice) {
  const std::size_t carried = carry_.size();
  std::string joined = carry_;
  joined.append(slice.substr(0, std::min(NEEDED - 1, slice.size())));
  carry_.clear();
  for (std::size_t at = joined.find(MARK); at != std::string::npos && at < carried; at = joined.find(MARK, at + 1)) {
    const Seen seen = classify(joined, at);
    if (seen == Seen::Unknown) {
      // The whole slice is in `joined` and still too short: wait for more.
      carry_ = joined.substr(at);
      return;
    }
    count(seen);
  }
}

void StatusTally::feed(std::string_view slice) {
  if (slice.empty()) return;
  // A slice shorter than a mark's first two bytes adds to the bytes carried before it.
  const std::string before = slice.size() < MARK.size() - 1 ? carry_ : std::string();
  if (!carry_.empty()) {
    feedCarry(slice);
    if (!carry_.empty()) return;
  }
  // The colon is the mark's rarest byte (three a chunk), and memchr finds it fastest.
  const char* const begin = slice.data();
  const char* const end = begin + slice.size();
  for (const char* at = begin + 1; at < end - 1;) {
    const auto* colon = static_cast<const char*>(std::memchr(at, ':', static_cast<std::size_t>(end - 1 - at)));
    if (colon == nullptr) break;
    at = colon + 1;
    if (colon[-1] != '"' || colon[1] != '"') continue;
    const auto pos = static_cast<std::size_t>(colon - 1 - begin);
    const Seen seen = classify(slice, pos);
    if (seen == Seen::Unknown) {
      carry_.assign(slice.substr(pos));
      return;
    }
    count(seen);
  }
  // A mark may begin in the last two bytes and end in the next slice. No mark counted
  // already begins there: a counted one has at least one more byte after it.
  std::string tail = before;
  tail.append(slice);
  carry_.assign(tail, tail.size() - std::min(MARK.size() - 1, tail.size()));
}
