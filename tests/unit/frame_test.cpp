/*
 * Tests the WebSocket frame writer against exact bytes and the frame parser against lists of
 * expected events. clientFrame builds masked input, drain feeds it to one FrameParser in pieces
 * and copies out the events, and expectEvents repeats that for different ways of cutting the same
 * bytes. For the other direction, serverFrames takes the writer's output apart again. A Close or a
 * Violation is the last event a parser gives, and message size is bounded over all fragments
 * together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "websocket/frame.h"

namespace {

using namespace std::string_literals;
using Kind = FrameEvent::Kind;

// The view's length is found by looking for a zero byte. These four bytes contain none, so its
// size is 4, as clientFrame needs.
constexpr std::string_view KEY = "\x37\xfa\x21\x3d";

// A client frame as a browser would send it: masked, shortest length form. firstByte
// holds FIN, RSV and the opcode.
std::string clientFrame(std::uint8_t firstByte, std::string_view payload, std::string_view key = KEY) {
  // The first byte is taken as given and not checked, so tests can build frames that break the
  // protocol.
  std::string out(1, static_cast<char>(firstByte));
  const std::uint64_t n = payload.size();
  if (n <= 125) {
    // 0x80 is the mask bit, which shares this byte with the 7-bit length: 5 bytes of payload give
    // 0x85.
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    // 0xfe is the mask bit plus 126, the mark for a 16-bit length with the high byte first. For
    // 300 the next bytes are 0x01 and 0x2c.
    out += "\xfe"s;
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    // 0xff is the mask bit plus 127, the mark for a 64-bit length. The shift goes down from 56 so
    // that the highest byte is written first.
    out += "\xff"s;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out += key;
  // Masking XORs each payload byte with the key byte at its index modulo 4. With KEY, 'H' (0x48)
  // becomes 0x48 ^ 0x37 = 0x7f, the first payload byte of the RFC's example further down.
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return out;
}

// An event with its views copied, so it outlives the parser call.
struct Seen {
  Kind kind;
  Opcode opcode;
  std::string payload{};
  std::uint16_t code = 0;
  std::string reason{};
  // Compares all five fields, which is what lets whole vectors of events be checked with
  // EXPECT_EQ.
  bool operator==(const Seen&) const = default;
};

// gtest finds this operator when a comparison fails. Payloads over 40 bytes are shown by size
// only, so that a mismatch in a 65536-byte message stays readable.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << "{kind " << static_cast<int>(s.kind) << ", opcode " << static_cast<int>(s.opcode) << ", "
     << s.payload.size() << " bytes";
  if (s.payload.size() <= 40) os << " \"" << s.payload << '"';
  return os << ", code " << s.code << ", reason \"" << s.reason << "\"}";
}

Seen message(Opcode op, std::string payload) { return {Kind::Message, op, std::move(payload)}; }
Seen ping(std::string payload) { return {Kind::Ping, Opcode::Ping, std::move(payload)}; }
Seen pong(std::string payload) { return {Kind::Pong, Opcode::Pong, std::move(payload)}; }
// The payload keeps the two code bytes in front of the reason; the code is given again as a
// number.
Seen closeEvent(std::string payload, std::uint16_t code) { return {Kind::Close, Opcode::Close, std::move(payload), code}; }

// Feeds the pieces to one parser in order, taking every event each piece completes.
// Only the kind, code and reason of a violation are compared. Until a Close or a
// Violation ends the reading, every piece must be used up.
std::vector<Seen> drain(const std::vector<std::string_view>& pieces, std::size_t maxMessageBytes = 65536) {
  // One parser serves all the pieces, since a frame or message cut between two of them has to be
  // carried over inside it.
  FrameParser parser(maxMessageBytes);
  std::vector<Seen> events;
  for (std::string_view piece : pieces) {
    // next takes the view by reference and moves it past the bytes it has used; nullopt means that
    // no further event can be completed from this piece. The payload and reason are views, so they
    // are copied before the following call.
    while (auto e = parser.next(piece)) {
      if (e->kind == Kind::Violation) {
        // Opcode and payload are replaced by the fixed values that violation() uses, so an
        // expectation does not depend on what the parser leaves in them.
        events.push_back({Kind::Violation, Opcode::Continuation, {}, e->code, std::string(e->reason)});
      } else {
        events.push_back({e->kind, e->opcode, std::string(e->payload), e->code, std::string(e->reason)});
      }
    }
    // After a Close or Violation the parser may leave input unread, as with the "late" frame
    // below. Later pieces are still offered, and any event they produced would show up as a
    // mismatch.
    const bool ended = !events.empty() && (events.back().kind == Kind::Close || events.back().kind == Kind::Violation);
    if (!ended) {
      EXPECT_TRUE(piece.empty()) << "nullopt before the piece was used up";
    }
  }
  return events;
}

std::vector<std::string_view> oneByteAtATime(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < bytes.size(); ++i) pieces.push_back(bytes.substr(i, 1));
  return pieces;
}

// The same events must come whether the bytes arrive at once, one by one, or cut in two
// at any point.
void expectEvents(std::string_view bytes, const std::vector<Seen>& expected, std::size_t maxMessageBytes = 65536) {
  // The limit is passed on in all three ways of feeding, since a size check must not depend on
  // where reads happen to end.
  EXPECT_EQ(drain({bytes}, maxMessageBytes), expected) << "whole";
  EXPECT_EQ(drain(oneByteAtATime(bytes), maxMessageBytes), expected) << "one byte at a time";
  // Cuts run from 1 to size - 1 so that neither half is empty. The 11-byte "Hello" frame is cut in
  // 10 places: within the header, within the key and within the payload.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    EXPECT_EQ(drain({bytes.substr(0, cut), bytes.substr(cut)}, maxMessageBytes), expected) << "cut at " << cut;
  }
}

Seen violation(std::uint16_t code, std::string reason) {
  return {Kind::Violation, Opcode::Continuation, {}, code, std::move(reason)};
}

// --- writer ---

TEST(FrameWriter, WritesUnmaskedFramesWithTheShortestLength) {
  struct Case {
    Opcode op;
    bool fin;
    std::size_t length;
    std::string header;
  };
  // Lengths lie on both sides of the limits: up to 125 the header has 2 bytes, from 126 to 65535
  // it has 4, and from 65536 on it has 10. The first byte is FIN (0x80) plus the opcode, so a
  // final Pong is 0x8a.
  const Case cases[] = {
      {Opcode::Text, true, 0, "\x81\x00"s},
      {Opcode::Text, true, 5, "\x81\x05"s},
      {Opcode::Text, false, 125, "\x01\x7d"s},
      {Opcode::Continuation, true, 126, "\x80\x7e\x00\x7e"s},
      {Opcode::Binary, true, 65535, "\x82\x7e\xff\xff"s},
      {Opcode::Continuation, false, 65536, "\x00\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s},
      {Opcode::Pong, true, 3, "\x8a\x03"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string payload(c.length, 'x');
    // Text already in the buffer shows that appendFrame adds to it and does not overwrite.
    std::string out = "before";
    appendFrame(out, c.op, c.fin, payload);
    EXPECT_EQ(out, "before" + c.header + payload);
  }
}

// Splits server frames into (first byte, payload) pairs; server frames are unmasked.
std::vector<std::pair<std::uint8_t, std::string>> serverFrames(std::string_view bytes) {
  std::vector<std::pair<std::uint8_t, std::string>> frames;
  // The input must consist of whole frames: the second byte, the extended length and the payload
  // are read without checking that they are there.
  while (!bytes.empty()) {
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    std::uint64_t length = static_cast<std::uint8_t>(bytes[1]);
    EXPECT_LT(length & 0x80, 1u) << "server frames are never masked";
    std::size_t header = 2;
    // 126 announces 2 further length bytes and 127 announces 8. The mark is not part of the
    // length, so it is reset to 0 before they are added up.
    if (length == 126 || length == 127) {
      const std::size_t extra = length == 126 ? 2 : 8;
      length = 0;
      // Each step moves the earlier bytes up by 8 bits: 0x01 and 0x2c give 1 * 256 + 44 = 300.
      for (std::size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<std::uint8_t>(bytes[2 + i]);
      header += extra;
    }
    frames.emplace_back(first, std::string(bytes.substr(header, length)));
    bytes.remove_prefix(header + length);
  }
  return frames;
}

TEST(FrameWriter, CutsLineMessagesAt4082Bytes) {
  struct Case {
    std::size_t lineBytes;  // the JSON text and its line feed
    std::vector<std::pair<std::uint8_t, std::size_t>> frames;  // first byte, payload length
  };
  // Lines of up to 8192 bytes are cut every 4082 bytes: 8192 = 4082 + 4082 + 28. From 8193 on the
  // whole line goes into one frame without FIN, and an empty continuation frame ends the message.
  // An exact multiple such as 8164 gets no empty frame at the end.
  const Case cases[] = {
      {1, {{0x81, 1}}},
      {24, {{0x81, 24}}},
      {4082, {{0x81, 4082}}},
      {4083, {{0x01, 4082}, {0x80, 1}}},
      {5000, {{0x01, 4082}, {0x80, 918}}},
      {8164, {{0x01, 4082}, {0x80, 4082}}},
      {8165, {{0x01, 4082}, {0x00, 4082}, {0x80, 1}}},
      {8192, {{0x01, 4082}, {0x00, 4082}, {0x80, 28}}},
      {8193, {{0x01, 8193}, {0x80, 0}}},
      {70000, {{0x01, 70000}, {0x80, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lineBytes);
    std::string json;
    // Builds one byte less than lineBytes, because lineMessageFrames adds the line feed itself.
    // For 1 the JSON text is empty.
    for (std::size_t i = 0; i + 1 < c.lineBytes; ++i) json.push_back(static_cast<char>('a' + i % 26));
    const auto frames = serverFrames(lineMessageFrames(json));
    // The loop below indexes both vectors, so unequal counts must stop the test here.
    ASSERT_EQ(frames.size(), c.frames.size());
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].first, c.frames[i].first) << "frame " << i;
      EXPECT_EQ(frames[i].second.size(), c.frames[i].second) << "frame " << i;
      joined += frames[i].second;
    }
    EXPECT_EQ(joined, json + "\n");
  }
}

TEST(FrameWriter, PlainMessagesAreOneFrameWhateverTheLength) {
  // Unlike a line message, this has no line feed: 0x11 is 17, the length of the JSON text alone.
  EXPECT_EQ(plainMessageFrames(R"({"unlocked":true})"), "\x81\x11{\"unlocked\":true}"s);
  const std::string big(70000, 'x');
  // 70000 is 0x11170, written as the last three bytes of the 64-bit length. There is no cutting at
  // 4082 here.
  EXPECT_EQ(plainMessageFrames(big), "\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70"s + big);
}

TEST(FrameWriter, WritesCloseFrames) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string expected;
  };
  const std::string longAscii(130, 'r');
  // 122 ASCII bytes and then a three-byte character: it does not fit, and is not cut.
  const std::string longUtf8 = std::string(122, 'r') + "\xe2\x82\xac" + "tail";
  // Code 0 writes an empty payload. Otherwise two code bytes come first, and a control frame's
  // 125-byte limit leaves 123 for the reason. In the last row 122 + 3 = 125 bytes would pass 123,
  // so the reason stops at 122 and the length byte is 124, or 0x7c.
  const Case cases[] = {
      {0, "", "\x88\x00"s},
      {1000, "", "\x88\x02\x03\xe8"s},
      {1002, "unmasked frame", "\x88\x10\x03\xea"s + "unmasked frame"},
      {4999, "", "\x88\x02\x13\x87"s},
      {1009, longAscii, "\x88\x7d\x03\xf1"s + std::string(123, 'r')},
      {1002, longUtf8, "\x88\x7c\x03\xea"s + std::string(122, 'r')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(closeFrame(c.code, c.reason), c.expected);
  }
}

// --- parser ---

TEST(FrameParser, ReadsFramesHoweverTheBytesArrive) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Seen> expected;
  };
  // 126 is the shortest payload that needs the 16-bit length form.
  const std::string frame126 = clientFrame(0x82, std::string(126, 'b'));
  // Control frames inside a fragmented message are reported at once, so ping and pong come before
  // the message they interrupt. The message takes its opcode from its first fragment. A shorter
  // second message would reveal bytes left over from the first.
  const Case cases[] = {
      {"masked text, the RFC's example", "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s,
       {message(Opcode::Text, "Hello")}},
      {"masked pong, the RFC's example", "\x8a\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s, {pong("Hello")}},
      {"binary", "\x82\x83\x00\x00\x00\x00\x01\x02\x03"s, {message(Opcode::Binary, "\x01\x02\x03")}},
      {"empty text", "\x81\x80\x11\x22\x33\x44"s, {message(Opcode::Text, "")}},
      {"empty ping", "\x89\x80\x11\x22\x33\x44"s, {ping("")}},
      {"16-bit length", frame126, {message(Opcode::Binary, std::string(126, 'b'))}},
      {"fragments", clientFrame(0x01, "Hel") + clientFrame(0x00, "") + clientFrame(0x80, "lo"),
       {message(Opcode::Text, "Hello")}},
      {"ping and pong between fragments",
       clientFrame(0x02, "Hel") + clientFrame(0x89, "p1") + clientFrame(0x00, "l") + clientFrame(0x8a, "p2") +
           clientFrame(0x80, "o"),
       {ping("p1"), pong("p2"), message(Opcode::Binary, "Hello")}},
      {"two messages, the second shorter", clientFrame(0x81, "first one") + clientFrame(0x82, "two"),
       {message(Opcode::Text, "first one"), message(Opcode::Binary, "two")}},
      {"text is not checked for UTF-8", clientFrame(0x81, "\xff\xc0"), {message(Opcode::Text, "\xff\xc0")}},
      {"close without payload", "\x88\x80\x01\x02\x03\x04"s, {closeEvent("", 0)}},
      {"close with code and reason", clientFrame(0x88, "\x03\xe8" "bye"), {closeEvent("\x03\xe8" "bye", 1000)}},
      {"close with a UTF-8 reason", clientFrame(0x88, "\x0f\xa0\xc3\xa9t\xc3\xa9"),
       {closeEvent("\x0f\xa0\xc3\xa9t\xc3\xa9", 4000)}},
      {"nothing after a close", clientFrame(0x88, "\x03\xe9") + clientFrame(0x81, "late"),
       {closeEvent("\x03\xe9", 1001)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectEvents(c.bytes, c.expected);
  }
}

TEST(FrameParser, AcceptsEveryDefinedCloseCode) {
  for (std::uint16_t code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 3000, 3999, 4000, 4999}) {
    SCOPED_TRACE(code);
    // The code goes high byte first: 1000 is sent as 0x03 0xe8.
    const std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    EXPECT_EQ(drain({clientFrame(0x88, payload)}), std::vector<Seen>{closeEvent(payload, code)});
  }
}

TEST(FrameParser, RefusesProtocolViolations) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Seen> expected;
  };
  // Header faults are reported with code 1002 and a fixed reason. A length of 2^63 - 1 has its top
  // bit clear and is in minimal form, so it passes those checks and fails on size, with 1009. In
  // the surrogate row ED A0 80 would encode U+D800, which UTF-8 does not allow.
  const Case cases[] = {
      {"unmasked frame", "\x81\x05Hello"s, {violation(1002, "unmasked frame")}},
      {"RSV1", "\xc1\x80\x00\x00\x00\x00"s, {violation(1002, "reserved bits set")}},
      {"RSV2", "\xa1\x80\x00\x00\x00\x00"s, {violation(1002, "reserved bits set")}},
      {"RSV3", "\x91\x80\x00\x00\x00\x00"s, {violation(1002, "reserved bits set")}},
      {"ping without FIN", "\x09\x80\x00\x00\x00\x00"s, {violation(1002, "fragmented control frame")}},
      {"close of 126 bytes", clientFrame(0x88, std::string(126, 'x')), {violation(1002, "control frame too long")}},
      {"continuation with no message", clientFrame(0x80, "x"), {violation(1002, "unexpected continuation frame")}},
      {"continuation after a whole message", clientFrame(0x81, "a") + clientFrame(0x80, "b"),
       {message(Opcode::Text, "a"), violation(1002, "unexpected continuation frame")}},
      {"new message inside a fragmented one", clientFrame(0x01, "a") + clientFrame(0x81, "b"),
       {violation(1002, "expected continuation frame")}},
      {"close of one byte", clientFrame(0x88, "\x03"), {violation(1002, "close payload of one byte")}},
      {"close reason not UTF-8", clientFrame(0x88, "\x03\xe8\xc3"), {violation(1002, "invalid close reason")}},
      {"close reason with an encoded surrogate", clientFrame(0x88, "\x03\xe8\xed\xa0\x80"),
       {violation(1002, "invalid close reason")}},
      {"64-bit length with the top bit", "\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s,
       {violation(1002, "length top bit set")}},
      {"16-bit length for 125 bytes", "\x82\xfe\x00\x7d\x00\x00\x00\x00"s + std::string(125, 'x'),
       {violation(1002, "length not minimal")}},
      {"64-bit length for 65535 bytes", "\x82\xff\x00\x00\x00\x00\x00\x00\xff\xff\x00\x00\x00\x00"s,
       {violation(1002, "length not minimal")}},
      {"a header claiming 2^63 - 1 bytes", "\x82\xff\x7f\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x00"s,
       {violation(1009, "message too big")}},
      {"valid frames after a violation are not read", "\x81\x05Hello"s + clientFrame(0x81, "ok"),
       {violation(1002, "unmasked frame")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectEvents(c.bytes, c.expected);
  }
}

// With permessage-deflate agreed, RSV1 marks a compressed message on its first frame and
// nowhere else; the payload comes out as it was sent, for the reader to inflate.
TEST(FrameParser, CompressedMessagesWhenAgreed) {
  struct Event {
    Kind kind;
    bool compressed;
    std::uint16_t code;
    std::string payload;
    bool operator==(const Event&) const = default;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Event> expected;
  };
  // Compares the code but not the reason; the loop below leaves the payload empty for anything but
  // a message.
  const Event refused{Kind::Violation, false, 1002, ""};
  // 0x40 is the RSV1 bit: 0xc1 is a final compressed text frame, 0x41 the same without FIN, and
  // 0xc0 a final continuation that wrongly carries the bit. The mark lasts for one message, so a
  // plain one may follow a compressed one. RSV2 and RSV3 stay refused.
  const Case cases[] = {
      {"RSV1 text", clientFrame(0xc1, "abc"), {{Kind::Message, true, 0, "abc"}}},
      {"RSV1 binary", clientFrame(0xc2, "abc"), {{Kind::Message, true, 0, "abc"}}},
      {"plain text", clientFrame(0x81, "abc"), {{Kind::Message, false, 0, "abc"}}},
      {"RSV1 on the first of fragments", clientFrame(0x41, "ab") + clientFrame(0x00, "c") + clientFrame(0x80, "d"),
       {{Kind::Message, true, 0, "abcd"}}},
      {"compressed, then plain", clientFrame(0xc1, "a") + clientFrame(0x81, "b"),
       {{Kind::Message, true, 0, "a"}, {Kind::Message, false, 0, "b"}}},
      {"RSV1 on a continuation", clientFrame(0x01, "ab") + clientFrame(0xc0, "c"), {refused}},
      {"RSV1 on a continuation of a compressed message", clientFrame(0x41, "ab") + clientFrame(0xc0, "c"), {refused}},
      {"RSV1 on a ping", clientFrame(0xc9, ""), {refused}},
      {"RSV1 on a close", clientFrame(0xc8, ""), {refused}},
      {"RSV2", clientFrame(0xa1, "x"), {refused}},
      {"RSV3", clientFrame(0x91, "x"), {refused}},
  };
  for (const auto& c : cases) {
    // The second argument stands for the agreed extension. drain leaves it out, and there RSV1 is
    // a violation.
    FrameParser parser(65536, true);
    std::vector<Event> events;
    std::string_view input = c.bytes;
    while (auto e = parser.next(input)) {
      const bool isMessage = e->kind == Kind::Message;
      events.push_back({e->kind, e->compressed, e->code, isMessage ? std::string(e->payload) : ""});
    }
    EXPECT_TRUE(events == c.expected) << c.name;
  }
}

TEST(FrameParser, RefusesUndefinedOpcodesAndCloseCodes) {
  for (std::uint8_t op : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
    SCOPED_TRACE(static_cast<int>(op));
    // FIN is set so that the opcodes from 0xB up, which lie in the control range, cannot be
    // refused as fragmented control frames.
    EXPECT_EQ(drain({clientFrame(static_cast<std::uint8_t>(0x80 | op), "")}),
              std::vector<Seen>{violation(1002, "undefined opcode")});
  }
  // 1012 to 1014 were registered after RFC 6455, which reserves them; they are refused.
  for (std::uint16_t code : {0, 999, 1004, 1005, 1006, 1012, 1013, 1014, 1015, 2999, 5000, 65535}) {
    SCOPED_TRACE(code);
    // The brace list makes a string of exactly two characters, even for code 0, where both are
    // zero bytes and a C string would come out empty.
    const std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    EXPECT_EQ(drain({clientFrame(0x88, payload)}), std::vector<Seen>{violation(1002, "invalid close code")});
  }
}

TEST(FrameParser, BoundsTheReassembledMessage) {
  const std::string limit(65536, 'm');
  const std::string half(32768, 'h');
  const std::vector<Seen> accepted{message(Opcode::Binary, limit)};
  const std::vector<Seen> tooBig{violation(1009, "message too big")};

  // The limit itself is allowed; one byte more is refused with 1009.
  EXPECT_EQ(drain({clientFrame(0x82, limit)}), accepted) << "one frame of exactly 65536 bytes";
  EXPECT_EQ(drain(oneByteAtATime(clientFrame(0x82, limit))), accepted) << "the same, byte by byte";
  EXPECT_EQ(drain({clientFrame(0x02, limit.substr(0, 65535)) + clientFrame(0x80, "m")}), accepted)
      << "65535 + 1 bytes in fragments";
  // The refusal comes from the header alone: no payload byte is needed.
  const std::string header65537 = clientFrame(0x82, limit + "x").substr(0, 14);
  // 14 bytes are the whole header: 2 fixed, 8 of length, since 65537 needs the 64-bit form, and 4
  // of key.
  EXPECT_EQ(drain({header65537}), tooBig) << "one frame of 65537 bytes";
  // The first fragment is within the bound by itself, so the refusal shows that lengths are added
  // up over the message.
  EXPECT_EQ(drain({clientFrame(0x02, limit) + clientFrame(0x80, "x")}), tooBig) << "65536 + 1 bytes in fragments";
  // The two halves make exactly 65536 bytes. Counting the 4 bytes of the ping as well would give
  // 65540 and a refusal.
  EXPECT_EQ(drain({clientFrame(0x02, half) + clientFrame(0x89, "ping") + clientFrame(0x00, half) +
                   clientFrame(0x80, "")}),
            (std::vector<Seen>{ping("ping"), message(Opcode::Binary, half + half)}))
      << "control frames do not count";
  // The bound is per message, not per connection.
  EXPECT_EQ(drain({clientFrame(0x82, limit) + clientFrame(0x81, limit)}),
            (std::vector<Seen>{accepted[0], message(Opcode::Text, limit)}));

  const std::vector<Seen> small{message(Opcode::Text, "12345")};
  EXPECT_EQ(drain({clientFrame(0x81, "12345")}, 5), small) << "a smaller bound";
  // Each fragment has 3 bytes and fits the bound of 5, but 3 + 3 = 6 does not.
  EXPECT_EQ(drain({clientFrame(0x01, "123") + clientFrame(0x80, "456")}, 5), tooBig) << "a smaller bound";
}

}  // namespace
