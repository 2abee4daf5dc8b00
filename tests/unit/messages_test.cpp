/*
 * Pins the exact bytes of the JSON messages and of the WebSocket frames that carry them. The tests
 * build a text from small inputs and compare it with a literal, and where the size matters they
 * check the length too. Framing is tested by passing such a JSON text to lineMessageFrames, which
 * adds a line feed, or to plainMessageFrames, which does not. String escaping is tested on its own
 * and again through cipherPieceJson.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connections/messages.h"
#include "websocket/frame.h"

namespace {

using namespace std::string_literals;

// G is Gray, so Green goes by N.
constexpr auto G = ChunkStatus::Gray;
constexpr auto O = ChunkStatus::Orange;
constexpr auto N = ChunkStatus::Green;

// Starts from an empty string, so the result is exactly what appendJsonString adds, the
// surrounding quotes included.
std::string jsonString(std::string_view bytes) {
  std::string out;
  appendJsonString(out, bytes);
  return out;
}

TEST(MessageJson, FixedMessagesAreByteExact) {
  struct Case {
    std::string_view json;
    std::string expected;
    bool lineForm;
  };
  const Case cases[] = {
      {JOIN_ACK_JSON, R"({"already_joined":true})", true},
      {ALREADY_JOINED_JSON, R"({"already_joined":true,"error":"you are already joined!"})", true},
      {FULL_JSON, R"({"error":"enough people already joined"})", true},
      {UNLOCKED_JSON, R"({"unlocked":true})", false},
      {CAN_REJOIN_JSON, R"({"can_rejoin":true})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.json, c.expected);
  }
  EXPECT_EQ(JOIN_ACK_JSON.size(), 23u);
  EXPECT_EQ(ALREADY_JOINED_JSON.size(), 57u);
  EXPECT_EQ(FULL_JSON.size(), 40u);
  EXPECT_EQ(UNLOCKED_JSON.size(), 17u);
  EXPECT_EQ(CAN_REJOIN_JSON.size(), 19u);
  // On the wire: the acknowledgement with its line feed in one text frame, the unlock
  // notice with nothing after it.
  EXPECT_EQ(lineMessageFrames(JOIN_ACK_JSON), "\x81\x18{\"already_joined\":true}\n"s);
  // Both frames start with 0x81, the final-frame bit plus the text opcode, and the next byte is
  // the length: 0x11 is the 17 bytes of JSON alone, while 0x18 above is 23 bytes and the line
  // feed.
  EXPECT_EQ(plainMessageFrames(UNLOCKED_JSON), "\x81\x11{\"unlocked\":true}"s);
}

TEST(MessageJson, BoardMessages) {
  const std::vector<Chunk> fresh{{1, O, 0}, {2, G, 0}, {3, G, 0}, {4, G, 0}};
  const std::vector<Chunk> joined{{1, N, 20}, {2, G, 0}, {3, G, 0}, {4, G, 0}};

  const std::string initial = initialStateJson(false, fresh);
  EXPECT_EQ(initial,
            R"({"already_joined":false,"chunks":[{"id":1,"status":"orange","timer":0},{"id":2,"status":"gray","timer":0},)"
            R"({"id":3,"status":"gray","timer":0},{"id":4,"status":"gray","timer":0}]})");
  EXPECT_EQ(initial.size(), 177u);

  const std::string chunks = chunksJson(joined);
  EXPECT_EQ(chunks,
            R"({"chunks":[{"id":1,"status":"green","timer":20},{"id":2,"status":"gray","timer":0},)"
            R"({"id":3,"status":"gray","timer":0},{"id":4,"status":"gray","timer":0}]})");
  // 23 bytes fewer than the initial state: "already_joined":false and its comma are gone, while
  // green for orange loses one byte and 20 for 0 gains one.
  EXPECT_EQ(chunks.size(), 154u);

  // An empty board still sends its array, so a client finds the chunks field in either case.
  EXPECT_EQ(chunksJson({}), R"({"chunks":[]})");
  EXPECT_EQ(initialStateJson(true, {}), R"({"already_joined":true,"chunks":[]})");
  EXPECT_EQ(initialStateJson(true, {{1, N, 7}}), R"({"already_joined":true,"chunks":[{"id":1,"status":"green","timer":7}]})");
  // IDs are written as they stand, not renumbered by position, and up to the largest signed 64-bit
  // value without loss of digits.
  EXPECT_EQ(chunksJson({{1234567, O, 0}, {9223372036854775807, N, 19}}),
            R"({"chunks":[{"id":1234567,"status":"orange","timer":0},{"id":9223372036854775807,"status":"green","timer":19}]})");
}

TEST(JsonString, EscapesByTheRules) {
  struct Case {
    const char* name;
    // A std::string, so the row that begins with \x00 keeps its bytes; a char pointer would end at
    // the NUL.
    std::string bytes;
    std::string expected;  // without the quotes
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"copied as they are", "Az09 /~\x7f!#$%'()*+,-.:;=?@[]^_`{|}", "Az09 /~\x7f!#$%'()*+,-.:;=?@[]^_`{|}"},
      {"quote and backslash", "say \"hi\" \\o/", R"(say \"hi\" \\o/)"},
      {"short control escapes", "\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {"other control bytes", "\x00\x01\x0b\x0e\x1a\x1f"s, R"(\u0000\u0001\u000b\u000e\u001a\u001f)"},
      {"HTML characters", "<b>&amp;</b>", R"(\u003cb\u003e\u0026amp;\u003c/b\u003e)"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", R"(a\u2028b\u2029c)"},
      {"their neighbours are copied", "\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},
      {"valid multi-byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xef\xbf\xbf",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xef\xbf\xbf"},
      {"stray continuation bytes", "a\x80z\xbf", R"(a\ufffdz\ufffd)"},
      {"two-byte character cut at the end", "piece\xc3", R"(piece\ufffd)"},
      {"its second byte alone", "\xa9rest", R"(\ufffdrest)"},
      {"three-byte character cut before ASCII", "\xe2\x82z", R"(\ufffd\ufffdz)"},
      {"cut character before a whole one", "\xc3\xc3\xa9", "\\ufffd\xc3\xa9"},
      {"four-byte character cut", "\xf0\x9f\x98", R"(\ufffd\ufffd\ufffd)"},
      {"overlong two-byte", "\xc0\xaf\xc1\xbf", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"overlong three-byte", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"encoded surrogates", "\xed\xa0\x80\xed\xbf\xbf", R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},
      {"just below the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"above U+10FFFF", "\xf4\x90\x80\x80\xf5\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},
      {"bytes that never occur", "\xfe\xff", R"(\ufffd\ufffd)"},
      {"an escape inside a cut character", "\xe2<", R"(\ufffd\u003c)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonString(c.bytes), "\"" + c.expected + "\"");
  }
  std::string out = "prefix:";
  appendJsonString(out, "x");
  EXPECT_EQ(out, "prefix:\"x\"") << "appends, never replaces";
}

TEST(MessageJson, CipherPieces) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A line feed inside the text leaves as a backslash and an n, so the one that ends a line
  // message stays the only real one.
  const Case cases[] = {
      {"c_0: KHOOR", R"({"cipher_chunk":"c_0: KHOOR"})"},
      {"c_2: ", R"({"cipher_chunk":"c_2: "})"},
      {"k_1: a<b>&\"c\"\nd", R"({"cipher_chunk":"k_1: a\u003cb\u003e\u0026\"c\"\nd"})"},
      // Bytes of a broken character (a key may hold any bytes) each show as \ufffd.
      {"c_0: caf\xc3", R"({"cipher_chunk":"c_0: caf\ufffd"})"},
      {"c_1: \xa9!", R"({"cipher_chunk":"c_1: \ufffd!"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(cipherPieceJson(c.text), c.expected);
  }
  // 0x19 is 25: 19 bytes of JSON around the text, the 5 bytes of "c_2: " and the line feed.
  EXPECT_EQ(lineMessageFrames(cipherPieceJson("c_2: ")), "\x81\x19{\"cipher_chunk\":\"c_2: \"}\n"s);
}

TEST(MessageFraming, LargeMessages) {
  // A board of 1,778 chunks whose chunks message is exactly 70,000 bytes.
  std::vector<Chunk> board;
  // Chunk 1 is green, 2 to 1766 are orange and the last 12 gray. Gray is two letters shorter than
  // orange, so the point where orange stops tunes the size: 62,205 bytes of chunks without their
  // ID digits, 6,005 digits, 1,777 commas and 13 bytes around them.
  for (std::int64_t id = 1; id <= 1778; ++id) board.push_back({id, id == 1 ? N : id <= 1766 ? O : G, id == 1 ? 5 : 0});
  const std::string chunks = chunksJson(board);
  ASSERT_EQ(chunks.size(), 70000u);
  // 70,000 does not fit a two-byte length, so 0x7f announces an eight-byte one, high byte first:
  // 0x11170. The message still goes out as one frame.
  EXPECT_EQ(plainMessageFrames(chunks), "\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70"s + chunks);

  // A cipher piece message of 5,000 bytes with its line feed: 4,082 bytes, then 918.
  const std::string piece = "c_0: " + std::string(4975, 'Q');
  const std::string json = cipherPieceJson(piece);
  ASSERT_EQ(json.size() + 1, 5000u);
  const std::string line = json + "\n";
  // 0x01 is a text frame with the final bit clear and 0x80 a final continuation. 0x7e announces a
  // two-byte length: 0x0ff2 is 4,082 and 0x0396 is 918, the line feed included.
  EXPECT_EQ(lineMessageFrames(json),
            "\x01\x7e\x0f\xf2"s + line.substr(0, 4082) + "\x80\x7e\x03\x96"s + line.substr(4082));
}

}  // namespace
