/*
 * Turns mime.types text into a map from extension to content type, and keeps one such map for the
 * system file. Lines are cut from the front of the text one by one, and the first word of a line
 * is the type for the words after it.
 */
#include "http/mime_types_file.h"

#include <fstream>
#include <sstream>

#include "text/ascii.h"

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

MimeTable parseMimeTypes(std::string_view text) {
  MimeTable table;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // With no "#", find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));

    std::string type;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isAsciiSpace(line[i])) ++i;
      std::size_t start = i;
      while (i < line.size() && !isAsciiSpace(line[i])) ++i;
      if (start == i) break;
      std::string_view word = line.substr(start, i - start);
      if (type.empty()) {
        if (word.find('/') == std::string_view::npos) break;  // not a type line
        type = word;
        if (type.starts_with("text/") && type.find(';') == std::string::npos) type += "; charset=utf-8";
        continue;
      }
      std::string ext;
      for (char c : word) ext.push_back(asciiLower(c));
      // ".html" is stored as "html", the form that lookups use.
      if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
      table.emplace(std::move(ext), type);
    }
  }
  return table;
}

const MimeTable& systemMimeTypes() {
  // A local static is initialised once even when several threads arrive together. A file that
  // fails to open leaves `text` empty, and so the table.
  static const MimeTable table = [] {
    std::ifstream in("/etc/mime.types");
    std::ostringstream text;
    text << in.rdbuf();
    return parseMimeTypes(text.str());
  }();
  return table;
}
