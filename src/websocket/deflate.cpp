#include "websocket/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

namespace {

// Level 1 of zlib: on a board it takes about a third of level 6's time for a result
// about a quarter longer (bench/README.md), and the broadcast compresses while the state
// lock is held.
constexpr int COMPRESSION_LEVEL = 1;
constexpr int WINDOW_BITS = 15;
constexpr int MEMORY_LEVEL = 8;
// What a flush ends with; the sender removes it and the receiver puts it back.
constexpr std::array<unsigned char, 4> FLUSH_TAIL = {0x00, 0x00, 0xFF, 0xFF};
// Output is taken in pieces of this size: neither side sizes a buffer by the input.
constexpr std::size_t PIECE_BYTES = 16 * 1024;

class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream, COMPRESSION_LEVEL, Z_DEFLATED, -WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream stream{};
};

class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&stream, -WINDOW_BITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream stream{};
};

void setInput(z_stream& stream, const void* data, std::size_t size) {
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  stream.avail_in = static_cast<uInt>(size);
}

enum class Step : std::uint8_t { More, Ended, TooBig, Corrupt };

// One call of inflate into a piece no larger than what keeps the output within one byte
// past the limit.
Step inflatePiece(z_stream& stream, std::size_t limit, std::string& out) {
  std::array<unsigned char, PIECE_BYTES> piece;
  const std::size_t room = std::min(piece.size(), limit + 1 - out.size());
  stream.next_out = piece.data();
  stream.avail_out = static_cast<uInt>(room);
  const int rc = inflate(&stream, Z_SYNC_FLUSH);
  out.append(reinterpret_cast<const char*>(piece.data()), room - stream.avail_out);
  if (out.size() > limit) return Step::TooBig;
  if (rc == Z_STREAM_END) return Step::Ended;
  if (rc != Z_OK && rc != Z_BUF_ERROR) return Step::Corrupt;
  // A piece filled to the brim may leave output pending even with no input left.
  return stream.avail_in > 0 || stream.avail_out == 0 ? Step::More : Step::Ended;
}

}  // namespace

std::string deflateMessage(std::string_view payload) {
  thread_local Deflater deflater;
  z_stream& stream = deflater.stream;
  deflateReset(&stream);
  setInput(stream, payload.data(), payload.size());
  std::string out;
  std::array<unsigned char, PIECE_BYTES> piece;
  do {
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    deflate(&stream, Z_SYNC_FLUSH);
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size() - stream.avail_out);
  } while (stream.avail_out == 0);
  out.resize(out.size() - FLUSH_TAIL.size());
  return out;
}

InflateOutcome inflateMessage(std::string_view compressed, std::size_t limit, std::string& out) {
  thread_local Inflater inflater;
  z_stream& stream = inflater.stream;
  inflateReset(&stream);
  out.clear();
  const std::string_view tail(reinterpret_cast<const char*>(FLUSH_TAIL.data()), FLUSH_TAIL.size());
  for (std::string_view part : {compressed, tail}) {
    setInput(stream, part.data(), part.size());
    for (Step step = Step::More; step == Step::More;) {
      step = inflatePiece(stream, limit, out);
      if (step == Step::TooBig) return InflateOutcome::TooBig;
      if (step == Step::Corrupt) return InflateOutcome::Corrupt;
      // A final block ends the message; whatever follows it is not read.
      if (step == Step::Ended && stream.avail_in > 0) return InflateOutcome::Done;
    }
  }
  return InflateOutcome::Done;
}
