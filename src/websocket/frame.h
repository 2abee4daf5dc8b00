#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// WebSocket frames (RFC 6455) as the server side writes and reads them.

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

// Server frames are never masked, carry no RSV bit and use the shortest length form.
void appendFrame(std::string& out, Opcode op, bool fin, std::string_view payload);

// One text frame with FIN set, whatever the length.
std::string plainMessageFrames(std::string_view json);

// One text frame with FIN and RSV1 set: a message whose payload is compressed by
// permessage-deflate.
std::string compressedMessageFrames(std::string_view deflated);

// json followed by a line feed, cut the way a 4,096-byte write buffer with 14 bytes kept
// for the header cuts it: up to 4,082 bytes one frame; up to 8,192 bytes frames of 4,082
// bytes and a shorter last one; beyond that the whole payload in one frame with FIN clear
// and an empty final continuation frame.
std::string lineMessageFrames(std::string_view json);

// A close frame; code 0 gives an empty payload. A reason longer than the 123 bytes a
// control frame has room for is cut at a character boundary.
std::string closeFrame(std::uint16_t code, std::string_view reason);

struct FrameEvent {
  enum class Kind { Message, Ping, Pong, Close, Violation };
  Kind kind;
  // Message: Text or Binary, from the message's first frame.
  Opcode opcode;
  // Message: the whole unmasked message; Ping, Pong: their payload; Close: the raw close
  // payload.
  std::string_view payload{};
  // Close: the peer's code, 0 for an empty payload; Violation: the close code to answer
  // with (1002, or 1009 for a message too big).
  std::uint16_t code = 0;
  // Violation: a short reason for the close frame.
  std::string_view reason{};
  // Message: its first frame had RSV1 set, the payload is compressed (permessage-deflate).
  bool compressed = false;
};

// Reads the frames a client sends on one connection. It keeps only the unfinished
// frame's header, a control frame's payload and the data message being reassembled, and
// lets go of the payloads once they are delivered, so an idle connection costs about a
// hundred bytes.
//
// Choices beyond the letter of RFC 6455: a length not in its shortest form is a
// violation (the RFC says MUST); close codes 1012 to 2999 are refused, as RFC 6455
// reserves them; text messages are not checked for UTF-8, since text and binary are
// read alike; a message longer than maxMessageBytes is refused with 1009 as soon as a
// frame header announces it, before its payload is read or stored.
//
// With `compressed` (the connection agreed permessage-deflate) a data message may have
// RSV1 set on its first frame; RSV1 anywhere else stays a violation. Such a message is
// delivered as it came, still compressed, its size on the wire held to the same bound;
// its size after inflating is the reader's to bound.
class FrameParser {
 public:
  explicit FrameParser(std::size_t maxMessageBytes = 65536, bool compressed = false);

  // Consumes bytes from the front of `input` until one event is complete and returns it,
  // or returns std::nullopt once `input` is used up. The event's views stay valid until
  // the next call. After a Close or a Violation every call returns std::nullopt.
  std::optional<FrameEvent> next(std::string_view& input);

  // Payload bytes of the data message being reassembled; never above maxMessageBytes.
  std::size_t bufferedBytes() const { return message_.size() + control_.size(); }

 private:
  enum class Stage : std::uint8_t { Header, Payload, Finished };

  bool takeHeaderBytes(std::string_view& input, std::size_t wanted);
  std::size_t headerSize() const;
  std::optional<FrameEvent> checkFirstHeaderBytes();
  std::optional<FrameEvent> checkLength();
  void takePayloadBytes(std::string_view& input);
  std::optional<FrameEvent> finishFrame();
  FrameEvent violation(std::uint16_t code, std::string_view reason);

  std::size_t maxMessageBytes_;
  std::string message_;
  std::array<std::uint8_t, 14> header_{};
  std::string control_;  // a control frame's payload, held only while it is read
  std::uint64_t frameLength_ = 0;
  std::uint64_t frameRead_ = 0;
  std::uint8_t headerRead_ = 0;
  Opcode frameOpcode_ = Opcode::Continuation;
  Opcode messageOpcode_ = Opcode::Text;
  bool frameFin_ = false;
  bool inMessage_ = false;
  bool messageDelivered_ = false;
  const bool acceptsCompressed_;
  bool messageCompressed_ = false;
  Stage stage_ = Stage::Header;
};
