/*
 * Checks how a file name is turned into a Content-Type, from built-in types and a system table
 * that the caller passes in. The lookup ignores letter case, and a name without a known extension
 * gives an empty string.
 */
#include <gtest/gtest.h>

#include "http/extension_types.h"

namespace {

TEST(HttpMime, ByExtension) {
  // The html entry conflicts with the built-in type on purpose: index.html must still come out as
  // text/html. The mp3 and csv entries show that the table is used where it does not conflict.
  const MimeTable system = {{"mp3", "audio/mpeg"}, {"html", "text/x-other"}, {"csv", "text/csv; charset=utf-8"}};
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"INDEX.HTM", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.svg", "image/svg+xml"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"m.wasm", "application/wasm"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"doc.pdf", "application/pdf"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"song.mp3", "audio/mpeg"},       // from the system table
      {"sheet.csv", "text/csv; charset=utf-8"},
      {"dir.d/noext", ""},              // a dot in a directory name is no extension
      {"archive.tar.unknownext", ""},
      {"trailingdot.", ""},
      {"README", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeByExtension(c.name, system), c.type) << c.name;
}

}  // namespace
