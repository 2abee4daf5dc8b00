#include "http/range.h"

#include <limits>

#include "text/ascii.h"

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

}  // namespace

RangeOutcome parseRange(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out) {
  out.clear();
  header = trimBlanks(header);
  std::size_t eq = header.find('=');
  if (eq == std::string_view::npos || !equalsIgnoringAsciiCase(header.substr(0, eq), "bytes")) {
    return RangeOutcome::Whole;
  }
  std::string_view set = header.substr(eq + 1);

  auto refuse = [&out] {
    out.clear();
    return RangeOutcome::Unsatisfiable;
  };
  bool anySpec = false;
  bool satisfiable = false;
  std::uint64_t total = 0;
  while (true) {
    std::size_t comma = set.find(',');
    std::string_view item = trimBlanks(set.substr(0, comma));
    if (!item.empty()) {
      anySpec = true;
      std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) return refuse();
      std::string_view firstText = item.substr(0, dash);
      std::string_view lastText = item.substr(dash + 1);
      std::uint64_t first = 0, last = 0;
      if (firstText.empty()) {
        // A suffix: the last `last` bytes.
        if (!parseNumber(lastText, last)) return refuse();
        if (last > 0) {
          satisfiable = true;
          if (size > 0) {
            std::uint64_t len = last < size ? last : size;
            out.push_back({size - len, len});
            total = total > MAX - len ? MAX : total + len;
          }
        }
      } else {
        if (!parseNumber(firstText, first)) return refuse();
        if (lastText.empty()) {
          last = MAX;
        } else if (!parseNumber(lastText, last) || last < first) {
          return refuse();
        }
        if (first < size) {
          satisfiable = true;
          std::uint64_t end = last < size - 1 ? last : size - 1;
          out.push_back({first, end - first + 1});
          std::uint64_t len = end - first + 1;
          total = total > MAX - len ? MAX : total + len;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (!anySpec || !satisfiable) return refuse();
  // An empty file with a suffix range: the range is satisfiable but holds no byte,
  // which no Content-Range can express; the whole (empty) file is the answer.
  if (out.empty() || total > size) {
    out.clear();
    return RangeOutcome::Whole;
  }
  return RangeOutcome::Partial;
}
