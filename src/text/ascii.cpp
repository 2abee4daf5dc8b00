/*
 * Trimming narrows the view without copying, and the case-blind comparisons fold both sides byte
 * by byte.
 */
#include "text/ascii.h"

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // With equal sizes, a matching prefix is the whole text.
  return a.size() == b.size() && startsWithIgnoringAsciiCase(a, b);
}

bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(s[i]) != asciiLower(prefix[i])) return false;
  }
  return true;
}

void appendHexByte(std::string& out, unsigned char byte) {
  // High half first: 0x2F gives '2', then 'F'.
  out.push_back(UPPER_HEX_DIGITS[byte >> 4]);
  out.push_back(UPPER_HEX_DIGITS[byte & 0xF]);
}
