/*
 * Builds outgoing frames, which carry no mask, and parses incoming masked bytes into events. The
 * parser accepts input cut at any point: next() takes bytes off the front of the view, keeps its
 * progress in members and returns at most one event, so it must be called again until it returns
 * nothing. Control and message payloads are gathered in separate buffers because a ping may arrive
 * between two fragments of a message. An event's payload is a view into one of them and must be
 * used before the next call. After a close frame or a violation the parser takes no more input.
 */
#include "websocket/frame.h"

#include <algorithm>

#include "text/utf8.h"

namespace {

// A line-form message is staged in a 4,096-byte write buffer whose first 14 bytes are kept
// for the frame header.
constexpr std::size_t LINE_FRAME_BYTES = 4082;
// A message of exactly this length leaves as three frames of 4082, 4082 and 28 bytes, which is
// where the room for three headers in lineMessageFrames() comes from.
constexpr std::size_t LINE_SPLIT_LIMIT = 8192;
// A control payload holds at most 125 bytes, and the close code takes two.
constexpr std::size_t MAX_CLOSE_REASON_BYTES = 123;

constexpr std::uint16_t PROTOCOL_ERROR = 1002;
constexpr std::uint16_t MESSAGE_TOO_BIG = 1009;

constexpr std::uint8_t RSV1 = 0x40;
constexpr std::uint8_t RSV2_AND_RSV3 = 0x30;
constexpr std::uint8_t RESERVED_BITS = RSV1 | RSV2_AND_RSV3;

// Uses the shortest length form that fits, the same rule checkLength() holds the peer to. A length
// of 300 is written as 126, 0x01, 0x2C.
void appendFrameHeader(std::string& out, Opcode op, bool fin, std::uint64_t length) {
  out.push_back(static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(op)));
  if (length <= 125) {
    out.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
}

// Bytes [from, to) of the line payload: json followed by one line feed.
void appendLineSlice(std::string& out, std::string_view json, std::size_t from, std::size_t to) {
  // The line feed is handled as if it stood at index json.size(), so json need not be copied to
  // add it. With 4082 bytes of json, the slice [4082, 4083) appends nothing here and only the line
  // feed below.
  if (from < json.size()) out.append(json.substr(from, std::min(to, json.size()) - from));
  if (to > json.size()) out.push_back('\n');
}

bool isControl(Opcode op) { return static_cast<std::uint8_t>(op) >= 0x8; }

bool isDefined(std::uint8_t op) { return op <= 0x2 || (op >= 0x8 && op <= 0xA); }

bool isValidCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

}  // namespace

void appendFrame(std::string& out, Opcode op, bool fin, std::string_view payload) {
  // Ten bytes is the longest header without a mask: two, plus an eight-byte length.
  out.reserve(out.size() + 10 + payload.size());
  appendFrameHeader(out, op, fin, payload.size());
  out.append(payload);
}

std::string plainMessageFrames(std::string_view json) {
  std::string out;
  appendFrame(out, Opcode::Text, true, json);
  return out;
}

std::string compressedMessageFrames(std::string_view deflated) {
  std::string out;
  appendFrame(out, Opcode::Text, true, deflated);
  // The string was empty before appendFrame(), so byte 0 is the frame's first byte: 0x81 becomes
  // 0xC1.
  out[0] = static_cast<char>(out[0] | RSV1);
  return out;
}

std::string lineMessageFrames(std::string_view json) {
  const std::size_t total = json.size() + 1;
  std::string out;
  if (total <= LINE_FRAME_BYTES) {
    out.reserve(total + 4);
    appendFrameHeader(out, Opcode::Text, true, total);
    appendLineSlice(out, json, 0, total);
  } else if (total <= LINE_SPLIT_LIMIT) {
    out.reserve(total + 3 * 4);
    // For 5000 bytes of json, total is 5001: a Text frame of 4082 bytes without the final bit,
    // then a final Continuation of 919.
    for (std::size_t from = 0; from < total; from += LINE_FRAME_BYTES) {
      const std::size_t to = std::min(from + LINE_FRAME_BYTES, total);
      appendFrameHeader(out, from == 0 ? Opcode::Text : Opcode::Continuation, to == total, to - from);
      appendLineSlice(out, json, from, to);
    }
  } else {
    out.reserve(total + 10 + 2);
    // The whole payload goes in one frame not marked final, and an empty continuation ends the
    // message.
    appendFrameHeader(out, Opcode::Text, false, total);
    appendLineSlice(out, json, 0, total);
    appendFrameHeader(out, Opcode::Continuation, true, 0);
  }
  return out;
}

std::string closeFrame(std::uint16_t code, std::string_view reason) {
  std::string payload;
  // Code 0 means a close frame with an empty payload; the reason is then ignored.
  if (code != 0) {
    if (reason.size() > MAX_CLOSE_REASON_BYTES) {
      // reason[cut] is the first byte dropped. While it is a UTF-8 continuation byte, the cut
      // moves back to the start of that character. A two-byte character at 122 and 123 is left out
      // whole, keeping 122 bytes.
      std::size_t cut = MAX_CLOSE_REASON_BYTES;
      while (cut > 0 && (static_cast<std::uint8_t>(reason[cut]) & 0xC0) == 0x80) --cut;
      reason = reason.substr(0, cut);
    }
    payload.push_back(static_cast<char>(code >> 8));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload.append(reason);
  }
  std::string out;
  appendFrame(out, Opcode::Close, true, payload);
  return out;
}

FrameParser::FrameParser(std::size_t maxMessageBytes, bool compressed)
    : maxMessageBytes_(maxMessageBytes), acceptsCompressed_(compressed) {}

std::optional<FrameEvent> FrameParser::next(std::string_view& input) {
  // The buffer could not be emptied when the message was delivered, because the event still
  // pointed into it. Swapping with a new string also gives the memory back, which clear() need not
  // do, so an idle connection does not hold it.
  if (messageDelivered_) {
    messageDelivered_ = false;
    std::string().swap(message_);
  }
  // A delivered control payload goes once its event has been used.
  if (stage_ == Stage::Header && !control_.empty()) std::string().swap(control_);
  while (stage_ != Stage::Finished) {
    if (stage_ == Stage::Header) {
      // Once two bytes are in, they have been checked, and a later call with the rest of the
      // header skips this. headerSize() reads the second byte, so it cannot be used earlier.
      if (headerRead_ < 2) {
        if (!takeHeaderBytes(input, 2)) return std::nullopt;
        if (auto v = checkFirstHeaderBytes()) return v;
      }
      if (!takeHeaderBytes(input, headerSize())) return std::nullopt;
      if (auto v = checkLength()) return v;
      stage_ = Stage::Payload;
    }
    takePayloadBytes(input);
    // An empty payload passes at once, so a frame of length 0 finishes without further input.
    if (frameRead_ < frameLength_) return std::nullopt;
    // Reset before finishFrame(), which may set the stage to Finished; the other order would undo
    // that.
    stage_ = Stage::Header;
    headerRead_ = 0;
    if (auto event = finishFrame()) return event;
  }
  return std::nullopt;
}

// `wanted` is the header's total size so far, not the number of bytes to add.
bool FrameParser::takeHeaderBytes(std::string_view& input, std::size_t wanted) {
  while (headerRead_ < wanted && !input.empty()) {
    header_[headerRead_++] = static_cast<std::uint8_t>(input.front());
    input.remove_prefix(1);
  }
  return headerRead_ >= wanted;
}

std::size_t FrameParser::headerSize() const {
  const std::uint8_t length7 = header_[1] & 0x7F;
  const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  // The last four bytes are the mask key, making the header 6, 8 or 14 bytes long.
  return 2 + extended + 4;
}

std::optional<FrameEvent> FrameParser::checkFirstHeaderBytes() {
  const std::uint8_t first = header_[0];
  const std::uint8_t second = header_[1];
  // With compression agreed, RSV1 passes here and is judged below, once the opcode is known.
  if ((first & (acceptsCompressed_ ? RSV2_AND_RSV3 : RESERVED_BITS)) != 0) {
    return violation(PROTOCOL_ERROR, "reserved bits set");
  }
  if (!isDefined(first & 0x0F)) return violation(PROTOCOL_ERROR, "undefined opcode");
  if ((second & 0x80) == 0) return violation(PROTOCOL_ERROR, "unmasked frame");
  frameOpcode_ = static_cast<Opcode>(first & 0x0F);
  // Only a message's first frame says whether the message is compressed.
  const bool startsMessage = frameOpcode_ == Opcode::Text || frameOpcode_ == Opcode::Binary;
  if ((first & RSV1) != 0 && !startsMessage) return violation(PROTOCOL_ERROR, "reserved bits set");
  frameFin_ = (first & 0x80) != 0;
  // Control frames leave inMessage_ alone, so they may stand between the fragments of a message.
  if (isControl(frameOpcode_)) {
    if (!frameFin_) return violation(PROTOCOL_ERROR, "fragmented control frame");
    if ((second & 0x7F) > 125) return violation(PROTOCOL_ERROR, "control frame too long");
  } else if (frameOpcode_ == Opcode::Continuation) {
    if (!inMessage_) return violation(PROTOCOL_ERROR, "unexpected continuation frame");
  } else if (inMessage_) {
    return violation(PROTOCOL_ERROR, "expected continuation frame");
  }
  return std::nullopt;
}

std::optional<FrameEvent> FrameParser::checkLength() {
  const std::uint8_t length7 = header_[1] & 0x7F;
  if (length7 == 126) {
    frameLength_ = (std::uint64_t{header_[2]} << 8) | header_[3];
    if (frameLength_ <= 125) return violation(PROTOCOL_ERROR, "length not minimal");
  } else if (length7 == 127) {
    if ((header_[2] & 0x80) != 0) return violation(PROTOCOL_ERROR, "length top bit set");
    frameLength_ = 0;
    for (std::size_t i = 2; i < 10; ++i) frameLength_ = (frameLength_ << 8) | header_[i];
    if (frameLength_ <= 0xFFFF) return violation(PROTOCOL_ERROR, "length not minimal");
  } else {
    frameLength_ = length7;
  }
  frameRead_ = 0;
  // The check below cannot wrap around: every data frame passes it before its payload is added, so
  // message_ never exceeds the limit. With a limit of 65536 and 60000 bytes held, a frame of 6000
  // is refused because 5536 remain. For a compressed message this counts the bytes before
  // inflating.
  if (!isControl(frameOpcode_)) {
    // Decided on the announced length alone: a header claiming 2^63 bytes costs nothing.
    if (frameLength_ > maxMessageBytes_ - message_.size()) return violation(MESSAGE_TOO_BIG, "message too big");
    // Continuation frames carry neither the message's type nor its compression bit, so both are
    // kept from the first frame until delivery.
    if (frameOpcode_ != Opcode::Continuation) {
      inMessage_ = true;
      messageOpcode_ = frameOpcode_;
      messageCompressed_ = (header_[0] & RSV1) != 0;
    }
  }
  return std::nullopt;
}

void FrameParser::takePayloadBytes(std::string_view& input) {
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(frameLength_ - frameRead_, input.size()));
  if (count == 0) return;
  char* target = nullptr;
  if (isControl(frameOpcode_)) {
    // Sized in full at the first byte, which is cheap since checkFirstHeaderBytes() has capped the
    // length at 125.
    if (frameRead_ == 0) control_.assign(static_cast<std::size_t>(frameLength_), '\0');
    target = control_.data() + frameRead_;
  } else {
    // Grows with the bytes that arrive, not with the length a header announces.
    const std::size_t start = message_.size();
    message_.append(input.data(), count);
    target = message_.data() + start;
  }
  const std::uint8_t* mask = header_.data() + headerSize() - 4;
  for (std::size_t i = 0; i < count; ++i) {
    // The key position follows the offset in the frame, not in this piece: if 5 bytes came
    // earlier, the next one uses mask[1].
    target[i] = static_cast<char>(static_cast<std::uint8_t>(input[i]) ^ mask[(frameRead_ + i) & 3]);
  }
  frameRead_ += count;
  input.remove_prefix(count);
}

std::optional<FrameEvent> FrameParser::finishFrame() {
  const std::string_view control(control_.data(), isControl(frameOpcode_) ? frameLength_ : 0);
  switch (frameOpcode_) {
    case Opcode::Ping:
      return FrameEvent{.kind = FrameEvent::Kind::Ping, .opcode = Opcode::Ping, .payload = control};
    case Opcode::Pong:
      return FrameEvent{.kind = FrameEvent::Kind::Pong, .opcode = Opcode::Pong, .payload = control};
    case Opcode::Close: {
      // A close payload is either empty, leaving the code at 0, or starts with a two-byte code:
      // 0x03 0xE8 is 1000.
      if (control.size() == 1) return violation(PROTOCOL_ERROR, "close payload of one byte");
      std::uint16_t code = 0;
      if (control.size() >= 2) {
        code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(control[0]) << 8) |
                                          static_cast<std::uint8_t>(control[1]));
        if (!isValidCloseCode(code)) return violation(PROTOCOL_ERROR, "invalid close code");
        if (!isValidUtf8(control.substr(2))) return violation(PROTOCOL_ERROR, "invalid close reason");
      }
      stage_ = Stage::Finished;
      return FrameEvent{.kind = FrameEvent::Kind::Close, .opcode = Opcode::Close, .payload = control, .code = code};
    }
    case Opcode::Continuation:
    case Opcode::Text:
    case Opcode::Binary:
      // An unfinished fragment yields no event; its bytes stay in message_ and next() goes on to
      // the following frame.
      if (!frameFin_) return std::nullopt;
      inMessage_ = false;
      messageDelivered_ = true;
      return FrameEvent{
          .kind = FrameEvent::Kind::Message, .opcode = messageOpcode_, .payload = message_, .compressed = messageCompressed_};
  }
  return std::nullopt;
}

// The event keeps a view of `reason`, which stays valid because the callers pass string literals.
FrameEvent FrameParser::violation(std::uint16_t code, std::string_view reason) {
  stage_ = Stage::Finished;
  return FrameEvent{.kind = FrameEvent::Kind::Violation, .opcode = frameOpcode_, .code = code, .reason = reason};
}
