/*
 * Copies text byte by byte, escaping whatever could break the quoting.
 */
#include "text/quoted.h"

#include "text/ascii.h"

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      // A newline becomes \x0A, a quote \x22.
      out.append("\\x");
      appendHexByte(out, c);
    }
  }
  out.push_back('"');
  return out;
}
