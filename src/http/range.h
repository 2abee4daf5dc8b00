#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

struct ByteRange {
  std::uint64_t first;
  std::uint64_t length;

  bool operator==(const ByteRange&) const = default;
};

enum class RangeOutcome {
  Whole,          // send the whole representation with 200
  Partial,        // send the ranges written to `out` with 206
  Unsatisfiable,  // 416: no range overlaps the representation, or the set is malformed
};

// Reads a Range field value against a representation of `size` bytes.
// A unit other than "bytes" is ignored (Whole). A malformed byte range set, or
// one with a last position before its first, is Unsatisfiable. Ranges that start
// beyond the end are dropped; last positions past the end are cut to it. When the
// ranges add up to more than the representation itself, the whole of it goes out
// instead, so that overlapping ranges cannot multiply the response.
RangeOutcome parseRange(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out);
