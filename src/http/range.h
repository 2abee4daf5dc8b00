#pragma once
#include <cstddef>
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

// Ranges closer than this are sent as one: the bytes between them cost less than the
// head of a part of their own (a boundary line and the Content-Type and Content-Range
// lines: about 100 bytes, up to some 220 with a long type and 20-digit positions). So
// the parts of an answer lie at least this far apart, their heads together weigh less
// than the file, and a multipart answer stays under twice the file plus one head.
constexpr std::uint64_t RANGE_MERGE_GAP = 256;

// At most this many parts go out (Apache's default). Past it the whole file goes out:
// a client with a real use for more parts than this is unheard of, and the bound keeps
// the cost of one answer (its part heads, one sendfile call each) small whatever the
// size of the file.
constexpr std::size_t MAX_RANGE_PARTS = 200;

// Reads a Range field value against a representation of `size` bytes.
// A unit other than "bytes" is ignored (Whole). A malformed byte range set, or
// one with a last position before its first, is Unsatisfiable. Ranges that start
// beyond the end are dropped; last positions past the end are cut to it. When the
// ranges add up to more than the representation itself, the whole of it goes out
// instead. Ranges that overlap, touch or lie less than RANGE_MERGE_GAP apart are
// merged into one; the merged ranges keep the order in which the first of each was
// asked for. More than MAX_RANGE_PARTS of them are answered with the whole (Whole).
RangeOutcome parseRange(std::string_view header, std::uint64_t size, std::vector<ByteRange>& out);
