/*
 * Checks the parser that turns the text of a mime.types file into a table from extension to type,
 * including its handling of comments, blank lines and odd entries.
 */
#include <gtest/gtest.h>

#include "http/mime_types_file.h"

namespace {

TEST(HttpMime, ParseMimeTypesFile) {
  const MimeTable t = parseMimeTypes(
      "# comment line\n"
      "text/csv\t\t\tcsv\n"
      "application/x-thing  thing   .THG # trailing comment\n"
      "\n"
      "   \n"
      "image/png png\n"
      "image/x-png png\n"
      "notatype ext\n"
      "audio/ogg oga ogg\r\n");
  // For png the first line wins over image/x-png. ".THG" loses its dot and upper case, "notatype"
  // is dropped for want of a slash, and the carriage return does not stick to "ogg".
  const MimeTable expected = {
      {"csv", "text/csv; charset=utf-8"},
      {"thing", "application/x-thing"},
      {"thg", "application/x-thing"},
      {"png", "image/png"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
  };
  EXPECT_EQ(t, expected);
}

}  // namespace
