#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace {

using namespace std::string_literals;

TEST(Utf8, SequenceLengthAtTheEdgesOfEachForm) {
  struct Case {
    std::string bytes;
    std::size_t length;
  } cases[] = {
      {"\x00"s, 1},
      {"\x7F", 1},
      {"\x80", 0},                  // stray continuation byte
      {"\xBF", 0},
      {"\xC0\x80", 0},              // overlong NUL
      {"\xC1\xBF", 0},              // overlong U+007F
      {"\xC2\x80", 2},              // U+0080
      {"\xDF\xBF", 2},              // U+07FF
      {"\xC2\x7F", 0},              // second byte no continuation
      {"\xC2\xC0", 0},
      {"\xE0\x9F\xBF", 0},          // overlong U+07FF
      {"\xE0\xA0\x80", 3},          // U+0800
      {"\xED\x9F\xBF", 3},          // U+D7FF
      {"\xED\xA0\x80", 0},          // U+D800, a surrogate
      {"\xED\xBF\xBF", 0},          // U+DFFF
      {"\xEE\x80\x80", 3},          // U+E000
      {"\xEF\xBF\xBF", 3},          // U+FFFF
      {"\xE2\x82\x28", 0},          // third byte no continuation
      {"\xF0\x8F\xBF\xBF", 0},      // overlong U+FFFF
      {"\xF0\x90\x80\x80", 4},      // U+10000
      {"\xF4\x8F\xBF\xBF", 4},      // U+10FFFF
      {"\xF4\x90\x80\x80", 0},      // U+110000
      {"\xF0\x90\x80\x28", 0},      // fourth byte no continuation
      {"\xF5\x80\x80\x80", 0},      // lead byte of no sequence
      {"\xFF", 0},
      {"\xC2", 0},                  // cut short
      {"\xE2\x82", 0},
      {"\xF0\x90\x80", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, SequenceLengthLooksOnlyInsideTheView) {
  const std::string euro = "a\xE2\x82\xAC";
  EXPECT_EQ(utf8SequenceLength(euro, 1), 3u);
  // The bytes after the view's end would complete the sequence; they must not count.
  EXPECT_EQ(utf8SequenceLength(std::string_view(euro).substr(0, 3), 1), 0u);
  EXPECT_EQ(utf8SequenceLength(std::string_view(euro).substr(0, 2), 1), 0u);
}

TEST(Utf8, WholeTexts) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain text", true},
      {"\xE2\x82\xAC 10, \xF0\x9F\x98\x80, \xC3\xA9", true},
      {"nul \x00 inside"s, true},
      {"ok\xC0\xAF", false},
      {"\xED\xA0\x80\xED\xB0\x80", false},  // a surrogate pair written as two sequences
      {"x\xF4\x90\x80\x80", false},
      {"ends cut \xE2\x82", false},
      {"\x80 leading continuation", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
