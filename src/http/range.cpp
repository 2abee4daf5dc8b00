#include "http/range.h"

#include <algorithm>
#include <limits>

#include "text/ascii.h"
#include "text/comma_list.h"

namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// Digits only, at least one; saturates instead of overflowing, since a position
// beyond any file behaves the same whatever its exact size.
bool parseNumber(std::string_view s, std::uint64_t& v) {
  if (s.empty()) return false;
  v = 0;
  for (char c : s) {
    if (!isAsciiDigit(c)) return false;
    auto d = static_cast<std::uint64_t>(c - '0');
    v = v > (MAX - d) / 10 ? MAX : v * 10 + d;
  }
  return true;
}

// A suffix range, the last `lastText` bytes; false when malformed.
bool readSuffix(std::string_view lastText, std::uint64_t size, std::vector<ByteRange>& out, bool& satisfiable) {
  std::uint64_t last = 0;
  if (!parseNumber(lastText, last)) return false;
  if (last == 0) return true;
  satisfiable = true;
  if (size > 0) {
    const std::uint64_t len = last < size ? last : size;
    out.push_back({size - len, len});
  }
  return true;
}

// "first-" or "first-last"; false when malformed or when last comes before first.
bool readSpan(std::string_view firstText, std::string_view lastText, std::uint64_t size,
              std::vector<ByteRange>& out, bool& satisfiable) {
  std::uint64_t first = 0, last = MAX;
  if (!parseNumber(firstText, first)) return false;
  if (!lastText.empty() && (!parseNumber(lastText, last) || last < first)) return false;
  if (first < size) {
    satisfiable = true;
    const std::uint64_t end = last < size - 1 ? last : size - 1;
    out.push_back({first, end - first + 1});
  }
  return true;
}

// One item of the set. A range that overlaps the representation goes to `out`;
// `satisfiable` is set for any range that could be, even where no byte exists.
bool readSpec(std::string_view item, std::uint64_t size, std::vector<ByteRange>& out, bool& satisfiable) {
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view firstText = item.substr(0, dash);
  const std::string_view lastText = item.substr(dash + 1);
  if (firstText.empty()) return readSuffix(lastText, size, out, satisfiable);
  return readSpan(firstText, lastText, size, out, satisfiable);
}

RangeOutcome refuse(std::vector<ByteRange>& out) {
  out.clear();
  return RangeOutcome::Unsatisfiable;
}

std::uint64_t totalLength(const std::vector<ByteRange>& ranges) {
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges) total = total > MAX - r.length ? MAX : total + r.length;
  return total;
}

// A range and where the first range merged into it stood in the request.
struct AskedRange {
  ByteRange range;
  std::size_t asked;
};

// Merges the ranges that lie less than RANGE_MERGE_GAP apart, in place; there is at
// least one. Sorting keeps this at n log n for the thousands of ranges a 64 KiB header
// can hold.
void mergeCloseRanges(std::vector<ByteRange>& ranges) {
  thread_local std::vector<AskedRange> sorted;
  sorted.clear();
  for (std::size_t i = 0; i < ranges.size(); ++i) sorted.push_back({ranges[i], i});
  std::sort(sorted.begin(), sorted.end(),
            [](const AskedRange& a, const AskedRange& b) { return a.range.first < b.range.first; });
  std::size_t kept = 0;  // sorted[0, kept] are merged
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    AskedRange& last = sorted[kept];
    const AskedRange& next = sorted[i];
    // Every range ends within the file, so no end overflows.
    const std::uint64_t end = last.range.first + last.range.length;
    if (next.range.first <= end || next.range.first - end < RANGE_MERGE_GAP) {
      last.range.length = std::max(end, next.range.first + next.range.length) - last.range.first;
      last.asked = std::min(last.asked, next.asked);
    } else {
      sorted[++kept] = next;
    }
  }
  sorted.resize(kept + 1);
  std::sort(sorted.begin(), sorted.end(), [](const AskedRange& a, const AskedRange& b) { return a.asked < b.asked; });
  ranges.clear();
  for (const AskedRange& r : sorted) ranges.push_back(r.range);
}

}  // namespace

RangeOutcome parseRange(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out) {
  out.clear();
  header = trimBlanks(header);
  std::size_t eq = header.find('=');
  if (eq == std::string_view::npos || !equalsIgnoringAsciiCase(header.substr(0, eq), "bytes")) {
    return RangeOutcome::Whole;
  }
  bool anySpec = false;
  bool satisfiable = false;
  CommaList items(header.substr(eq + 1));
  while (const auto item = items.next()) {
    if (item->empty()) continue;
    anySpec = true;
    if (!readSpec(*item, size, out, satisfiable)) return refuse(out);
  }
  if (!anySpec || !satisfiable) return refuse(out);
  // An empty file with a suffix range: the range is satisfiable but holds no byte,
  // which no Content-Range can express; the whole (empty) file is the answer.
  if (out.empty() || totalLength(out) > size) {
    out.clear();
    return RangeOutcome::Whole;
  }
  mergeCloseRanges(out);
  if (out.size() > MAX_RANGE_PARTS) {
    out.clear();
    return RangeOutcome::Whole;
  }
  return RangeOutcome::Partial;
}
