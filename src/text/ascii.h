#pragma once
#include <string>
#include <string_view>

// Byte-level helpers for protocol text (HTTP fields, URLs, configuration). They follow
// the ASCII rules whatever the locale: a byte above 0x7F is never a letter, digit or
// blank, and only A-Z change case. The one-byte tests stay inline: they run per byte of
// request targets and field values.

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Value 0 to 15 of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A space or a horizontal tab: HTTP's optional white space around field values and
// list items.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view UPPER_HEX_DIGITS = "0123456789ABCDEF";
constexpr std::string_view LOWER_HEX_DIGITS = "0123456789abcdef";

// s without the blanks at either end.
std::string_view trimBlanks(std::string_view s);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);

// Appends the byte as two capital hexadecimal digits ("%2F", "\x0A" after their prefix).
void appendHexByte(std::string& out, unsigned char byte);
