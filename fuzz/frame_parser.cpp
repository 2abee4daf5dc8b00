// libFuzzer target: the reader of client WebSocket frames (FrameParser).
//
// The first input byte chooses one of two halves; the rest drives it.
//
// Raw bytes (even first byte): the rest is a byte stream, cut into pieces at points some
// of its bytes choose. Whatever the bytes, the parser must not crash, must never hold
// more than 65,536 payload bytes, must report only well-formed events and nothing after
// a close or a violation, and must report exactly what a parser handed the whole stream
// at once (or one byte at a time) reports.
//
// Valid frames (odd first byte): the rest describes a series of masked client frames,
// data messages cut into fragments with pings and pongs between them, ending perhaps in
// a close frame or in a message one byte over the bound. The stream is cut at chosen
// points; every message must come out whole and equal, each control frame in its place,
// and the oversized message must be refused with 1009 before anything of it is kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "websocket/frame.h"
#include "text/utf8.h"

#include "check.h"

namespace {

using Kind = FrameEvent::Kind;

constexpr std::size_t MAX_MESSAGE = 65536;
// What the parser may hold at once: a message being reassembled, and beside it the
// payload of a control frame that arrived between its fragments.
constexpr std::size_t MAX_BUFFERED = MAX_MESSAGE + 125;

// An event with its views copied: they die at the parser's next call.
struct Seen {
  Kind kind;
  Opcode opcode = Opcode::Continuation;
  std::string payload{};
  std::uint16_t code = 0;
  bool operator==(const Seen&) const = default;
};

bool isValidCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

// What any event must look like, whatever the input.
void checkWellFormed(const FrameEvent& e) {
  switch (e.kind) {
    case Kind::Message:
      CHECK(e.opcode == Opcode::Text || e.opcode == Opcode::Binary);
      CHECK(e.payload.size() <= MAX_MESSAGE);
      break;
    case Kind::Ping:
    case Kind::Pong:
      CHECK(e.payload.size() <= 125);
      break;
    case Kind::Close:
      CHECK(e.payload.size() <= 125);
      if (e.payload.empty()) {
        CHECK(e.code == 0);
      } else {
        CHECK(e.payload.size() >= 2);
        CHECK(e.code == ((static_cast<std::uint8_t>(e.payload[0]) << 8) | static_cast<std::uint8_t>(e.payload[1])));
        CHECK(isValidCloseCode(e.code));
        CHECK(isValidUtf8(e.payload.substr(2)));
      }
      break;
    case Kind::Violation:
      CHECK(e.code == 1002 || e.code == 1009);
      CHECK(!e.reason.empty() && e.reason.size() <= 123);
      break;
  }
}

// Feeds `stream` to one parser in pieces that end at `cuts` (ascending offsets) and
// returns every event, checking the bound and the parser's contract as it goes.
std::vector<Seen> feed(std::string_view stream, const std::vector<std::size_t>& cuts) {
  FrameParser parser(MAX_MESSAGE);
  std::vector<Seen> events;
  bool ended = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
    std::string_view piece = stream.substr(from, to - from);
    from = to;
    while (auto e = parser.next(piece)) {
      CHECK(!ended);
      CHECK(parser.bufferedBytes() <= MAX_BUFFERED);
      checkWellFormed(*e);
      Seen seen{e->kind, e->opcode, std::string(e->payload), e->code};
      if (e->kind == Kind::Violation) seen.opcode = Opcode::Continuation;  // the frame's, not compared
      events.push_back(std::move(seen));
      ended = e->kind == Kind::Close || e->kind == Kind::Violation;
    }
    CHECK(parser.bufferedBytes() <= MAX_BUFFERED);
    // Until the reading ends, nullopt means the piece is used up.
    if (!ended) CHECK(piece.empty());
  }
  return events;
}

// Cut offsets into a stream of `size` bytes: a few chosen outright, then pieces of
// pseudo-random sizes up to a chosen bound, so long streams are cut often even when the
// input has few bytes left to spend.
std::vector<std::size_t> chooseCuts(FuzzedDataProvider& fdp, std::size_t size) {
  std::size_t chosen[8];
  const auto chosenCount = fdp.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < chosenCount; ++i) chosen[i] = fdp.ConsumeIntegral<std::uint32_t>() % (size + 1);
  static constexpr std::size_t PIECE_BOUNDS[] = {0, 1, 2, 3, 7, 14, 131, 4096};
  const std::size_t bound = fdp.PickValueInArray(PIECE_BOUNDS);
  std::vector<std::size_t> cuts;
  if (bound > 0) {
    std::uint32_t state = fdp.ConsumeIntegral<std::uint32_t>() | 1;
    for (std::size_t at = 0; at < size && cuts.size() < 20000;) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      at = std::min(at + 1 + state % bound, size);
      cuts.push_back(at);
    }
  }
  // The generated cuts ascend already; the chosen ones go into their places.
  for (std::size_t i = 0; i < chosenCount; ++i) {
    cuts.insert(std::upper_bound(cuts.begin(), cuts.end(), chosen[i]), chosen[i]);
  }
  return cuts;
}

// The input is the stream, then the bytes that choose the cuts, then their count (the
// last byte), so a seed can be plain frames with a few bytes after them.
void rawBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t cutBytes = std::min<std::size_t>(data[size - 1] % 25, size - 1);
  const std::size_t streamSize = size - 1 - cutBytes;
  const std::string stream(reinterpret_cast<const char*>(data), streamSize);
  FuzzedDataProvider cutter(data + streamSize, cutBytes);
  const std::vector<Seen> whole = feed(stream, {});
  CHECK(feed(stream, chooseCuts(cutter, stream.size())) == whole);
  if (stream.size() <= 512) {
    std::vector<std::size_t> everyByte(stream.size());
    for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = i;
    CHECK(feed(stream, everyByte) == whole);
  }
}

// Builds a stream of valid client frames and the events it must produce.
class StreamBuilder {
 public:
  explicit StreamBuilder(FuzzedDataProvider& fdp) : fdp_(fdp) {}

  // A masked frame in the shortest length form.
  void frame(std::uint8_t firstByte, std::string_view payload) {
    header(firstByte, payload.size());
    const std::size_t at = stream_.size();
    stream_.resize(at + payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
      stream_[at + i] = static_cast<char>(payload[i] ^ stream_[at - 4 + (i & 3)]);
    }
  }

  // The header of a masked frame announcing `length` bytes, mask included.
  void header(std::uint8_t firstByte, std::uint64_t length) {
    stream_.push_back(static_cast<char>(firstByte));
    if (length <= 125) {
      stream_.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
      stream_.push_back(static_cast<char>(0x80 | 126));
      stream_.push_back(static_cast<char>(length >> 8));
      stream_.push_back(static_cast<char>(length & 0xFF));
    } else {
      stream_.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) stream_.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    const auto mask = fdp_.ConsumeIntegral<std::uint32_t>();
    for (int shift = 24; shift >= 0; shift -= 8) stream_.push_back(static_cast<char>((mask >> shift) & 0xFF));
  }

  // Up to two pings or pongs, as may come between the fragments of a message.
  void controlFrames() {
    const auto count = fdp_.ConsumeIntegralInRange<int>(0, 2);
    for (int i = 0; i < count; ++i) {
      const bool ping = fdp_.ConsumeBool();
      const std::string payload = fdp_.ConsumeBytesAsString(fdp_.ConsumeIntegralInRange<std::size_t>(0, 125));
      frame(ping ? 0x89 : 0x8A, payload);
      expected_.push_back({ping ? Kind::Ping : Kind::Pong, ping ? Opcode::Ping : Opcode::Pong, payload});
    }
  }

  // Payload lengths, with the boundaries of the length forms and of the bound likely.
  // Long ones are rarer: building and checking them is what makes a run slow.
  std::size_t pickLength(std::size_t most) {
    static constexpr std::size_t EDGES[] = {0, 1, 125, 126, 127, 65535, 65536};
    std::size_t length = 0;
    switch (fdp_.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: case 1: case 2: case 3: length = fdp_.ConsumeIntegralInRange<std::size_t>(0, 125); break;
      case 4: case 5: case 6: length = fdp_.ConsumeIntegralInRange<std::size_t>(0, 1000); break;
      case 7: case 8: length = fdp_.PickValueInArray(EDGES); break;
      default: length = fdp_.ConsumeIntegralInRange<std::size_t>(0, MAX_MESSAGE); break;
    }
    return std::min(length, most);
  }

  // The payload: some input bytes, then a pattern that depends on a chosen seed.
  std::string payload(std::size_t length) {
    std::string out = fdp_.ConsumeBytesAsString(std::min<std::size_t>(length, 64));
    const std::size_t given = out.size();
    const auto seed = fdp_.ConsumeIntegral<std::uint8_t>();
    out.resize(length);
    for (std::size_t i = given; i < length; ++i) out[i] = static_cast<char>(seed + i * 131 + (i >> 9));
    return out;
  }

  // Fragment ends for a message of `length` bytes, ascending, the last one `length`.
  std::vector<std::size_t> fragmentEnds(std::size_t length) {
    std::vector<std::size_t> ends;
    const auto fragments = fdp_.ConsumeIntegralInRange<int>(1, 6);
    for (int i = 1; i < fragments; ++i) ends.push_back(fdp_.ConsumeIntegralInRange<std::size_t>(0, length));
    std::sort(ends.begin(), ends.end());
    ends.push_back(length);
    return ends;
  }

  void message(std::size_t length) {
    const Opcode opcode = fdp_.ConsumeBool() ? Opcode::Text : Opcode::Binary;
    const std::string text = payload(length);
    const std::vector<std::size_t> ends = fragmentEnds(length);
    std::size_t from = 0;
    for (std::size_t j = 0; j < ends.size(); ++j) {
      const bool last = j + 1 == ends.size();
      const std::uint8_t first = (last ? 0x80 : 0x00) | (j == 0 ? static_cast<std::uint8_t>(opcode) : 0x00);
      frame(first, std::string_view(text).substr(from, ends[j] - from));
      from = ends[j];
      if (!last) controlFrames();
    }
    expected_.push_back({Kind::Message, opcode, text});
  }

  // A close frame: empty, or a valid code with a valid UTF-8 reason.
  void close() {
    std::string payload;
    if (fdp_.ConsumeBool()) {
      static constexpr std::uint16_t CODES[] = {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 3000, 4999};
      const std::uint16_t code = fdp_.ConsumeBool() ? fdp_.PickValueInArray(CODES)
                                                    : fdp_.ConsumeIntegralInRange<std::uint16_t>(3000, 4999);
      payload = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      std::string reason = fdp_.ConsumeBytesAsString(fdp_.ConsumeIntegralInRange<std::size_t>(0, 123));
      if (!isValidUtf8(reason)) {
        for (char& c : reason) c = static_cast<char>(c & 0x7F);
      }
      payload += reason;
      expected_.push_back({Kind::Close, Opcode::Close, payload, code});
    } else {
      expected_.push_back({Kind::Close, Opcode::Close, "", 0});
    }
    frame(0x88, payload);
  }

  // A message whose fragments add up to more than the bound: refused with 1009 at the
  // header of the frame that crosses it, whatever that frame's payload.
  void oversizedMessage() {
    const Opcode opcode = fdp_.ConsumeBool() ? Opcode::Text : Opcode::Binary;
    const std::size_t kept = pickLength(MAX_MESSAGE);
    const std::string text = payload(kept);
    const std::vector<std::size_t> ends = fragmentEnds(kept);
    std::size_t from = 0;
    for (std::size_t j = 0; j < ends.size() && kept > 0; ++j) {
      frame(j == 0 ? static_cast<std::uint8_t>(opcode) : 0x00, std::string_view(text).substr(from, ends[j] - from));
      from = ends[j];
      controlFrames();
    }
    const std::uint64_t over = MAX_MESSAGE - kept + 1;
    const std::uint64_t announced =
        fdp_.ConsumeBool() ? over : fdp_.ConsumeIntegralInRange<std::uint64_t>(over, (std::uint64_t{1} << 63) - 1);
    header((fdp_.ConsumeBool() ? 0x80 : 0x00) | (kept > 0 ? 0x00 : static_cast<std::uint8_t>(opcode)), announced);
    stream_ += fdp_.ConsumeBytesAsString(fdp_.ConsumeIntegralInRange<std::size_t>(0, 64));
    expected_.push_back({Kind::Violation, Opcode::Continuation, "", 1009});
  }

  void build() {
    // Large messages are costly to build and check; a budget of one message of the
    // largest size keeps each run short.
    std::size_t budget = MAX_MESSAGE;
    const auto messages = fdp_.ConsumeIntegralInRange<int>(0, 6);
    controlFrames();
    for (int i = 0; i < messages; ++i) {
      const std::size_t length = pickLength(std::min(budget, MAX_MESSAGE));
      budget -= length;
      message(length);
      controlFrames();
    }
    switch (fdp_.ConsumeIntegralInRange<int>(0, 2)) {
      case 1:
        close();
        // Whatever follows a close frame is never read.
        stream_ += fdp_.ConsumeBytesAsString(fdp_.ConsumeIntegralInRange<std::size_t>(0, 64));
        break;
      case 2: oversizedMessage(); break;
      default: break;
    }
  }

  const std::string& stream() const { return stream_; }
  const std::vector<Seen>& expected() const { return expected_; }

 private:
  FuzzedDataProvider& fdp_;
  std::string stream_;
  std::vector<Seen> expected_;
};

void validFrames(FuzzedDataProvider& fdp) {
  StreamBuilder builder(fdp);
  builder.build();
  const std::vector<std::size_t> cuts = chooseCuts(fdp, builder.stream().size());
  const std::vector<Seen> events = feed(builder.stream(), cuts);
  if (events != builder.expected()) {
    std::fprintf(stderr, "frame_parser: %zu events, %zu expected\n", events.size(), builder.expected().size());
    for (std::size_t i = 0; i < std::max(events.size(), builder.expected().size()); ++i) {
      if (i < events.size() && i < builder.expected().size() && events[i] == builder.expected()[i]) continue;
      const Seen* got = i < events.size() ? &events[i] : nullptr;
      const Seen* want = i < builder.expected().size() ? &builder.expected()[i] : nullptr;
      std::fprintf(stderr, "first difference at event %zu: got kind %d, %zu bytes, code %u; want kind %d, %zu bytes, code %u\n",
                   i, got ? static_cast<int>(got->kind) : -1, got ? got->payload.size() : 0, got ? got->code : 0,
                   want ? static_cast<int>(want->kind) : -1, want ? want->payload.size() : 0, want ? want->code : 0);
      break;
    }
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    FuzzedDataProvider fdp(data + 1, size - 1);
    validFrames(fdp);
  } else {
    rawBytes(data + 1, size - 1);
  }
  return 0;
}
