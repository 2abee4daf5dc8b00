// libFuzzer target: inflating a compressed client message (inflateMessage).
//
// The first input byte chooses a bound from 0 to 65,536; the rest is the compressed
// payload as it came off the wire. Whatever the bytes, inflating must not crash, a
// message taken whole must fit the bound, and a refusal for size must come only once
// the output has gone past it, by less than one piece of output. Then the same bytes,
// compressed by the server's own deflater, must come back exactly when they fit.
#include <cstdint>
#include <string>
#include <string_view>

#include "websocket/deflate.h"

#include "check.h"

namespace {

constexpr std::size_t MAX_LIMIT = 65536;
// inflateMessage takes output in pieces of 16 KiB at most.
constexpr std::size_t PIECE_BYTES = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = data[0] == 0xFF ? MAX_LIMIT : static_cast<std::size_t>(data[0]) * 257;
  const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string out;
  switch (inflateMessage(payload, limit, out)) {
    case InflateOutcome::Done:
      CHECK(out.size() <= limit);
      break;
    case InflateOutcome::TooBig:
      CHECK(out.size() > limit && out.size() <= limit + PIECE_BYTES);
      break;
    case InflateOutcome::Corrupt:
      break;
  }

  std::string back;
  const InflateOutcome roundTrip = inflateMessage(deflateMessage(payload), limit, back);
  if (payload.size() <= limit) {
    CHECK(roundTrip == InflateOutcome::Done);
    CHECK(back == payload);
  } else {
    CHECK(roundTrip == InflateOutcome::TooBig);
  }
  return 0;
}
