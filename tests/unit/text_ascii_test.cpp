#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/ascii.h"

namespace {

using namespace std::string_literals;

// Every byte value against a plain statement of the ASCII rule: no locale, and no byte
// above 0x7F (negative as a char) is a letter, digit or blank or changes case.
TEST(Ascii, ByteClassesOverAllBytes) {
  for (int v = 0; v < 256; ++v) {
    const char c = static_cast<char>(v);
    const bool digit = v >= 0x30 && v <= 0x39;
    const bool upper = v >= 0x41 && v <= 0x5A;
    const bool lower = v >= 0x61 && v <= 0x7A;
    const bool hexLetter = (v >= 0x41 && v <= 0x46) || (v >= 0x61 && v <= 0x66);
    EXPECT_EQ(isAsciiDigit(c), digit) << v;
    EXPECT_EQ(isAsciiAlpha(c), upper || lower) << v;
    EXPECT_EQ(isHexDigit(c), digit || hexLetter) << v;
    EXPECT_EQ(isBlank(c), v == 0x20 || v == 0x09) << v;
    EXPECT_EQ(asciiLower(c), upper ? static_cast<char>(v + 0x20) : c) << v;
    EXPECT_EQ(hexDigitValue(c) >= 0, isHexDigit(c)) << v;
  }
}

TEST(Ascii, HexDigits) {
  struct Case {
    char c;
    int value;
  } cases[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'A', 10}, {'f', 15}, {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xC1', -1},
  };
  for (const Case& c : cases) EXPECT_EQ(hexDigitValue(c.c), c.value) << c.c;

  std::string out;
  for (unsigned char b : {0x00, 0x0A, 0x2F, 0x7F, 0xA0, 0xFF}) appendHexByte(out, b);
  EXPECT_EQ(out, "000A2F7FA0FF");
  EXPECT_EQ(UPPER_HEX_DIGITS.size(), 16u);
  EXPECT_EQ(LOWER_HEX_DIGITS.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(hexDigitValue(UPPER_HEX_DIGITS[i]), static_cast<int>(i));
    EXPECT_EQ(hexDigitValue(LOWER_HEX_DIGITS[i]), static_cast<int>(i));
  }
}

TEST(Ascii, TrimBlanks) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t \t", ""},
      {"bytes=0-1", "bytes=0-1"},
      {" \tgzip , br\t ", "gzip , br"},
      {"a b", "a b"},
      // Only space and tab are blanks in a field value; other white space is content.
      {"\r\nx\n", "\r\nx\n"},
      {"\vx\f", "\vx\f"},
      {"\xA0x\xA0", "\xA0x\xA0"},
      {" \0 "s, "\0"s},
  };
  for (const Case& c : cases) EXPECT_EQ(trimBlanks(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Ascii, CaseInsensitiveComparisons) {
  struct Case {
    std::string_view a, b;
    bool equal;       // equalsIgnoringAsciiCase(a, b)
    bool startsWith;  // startsWithIgnoringAsciiCase(a, b)
  } cases[] = {
      {"", "", true, true},
      {"Upgrade", "upgrade", true, true},
      {"WEBSOCKET", "websocket", true, true},
      {"bytes", "Bytes", true, true},
      {"HTTP://host/", "http://", false, true},
      {"http:/", "http://", false, false},
      {"upgradeX", "upgrade", false, true},
      {"upgrad", "upgrade", false, false},
      {"keep-alive", "KEEP_ALIVE", false, false},
      // Only A-Z fold: '@' and '`', '[' and '{' sit 0x20 apart too, and so do Latin-1
      // capitals and small letters.
      {"@", "`", false, false},
      {"[", "{", false, false},
      {"\xC9", "\xE9", false, false},
      {"\xC9t\xC9", "\xC9T\xC9", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    EXPECT_EQ(startsWithIgnoringAsciiCase(c.a, c.b), c.startsWith) << c.a << " / " << c.b;
  }
}

}  // namespace
