/*
 * Pins the HTML page made for a directory, down to the byte. A name appears twice in its line
 * under different rules: percent-escaped in the link and HTML-escaped in the visible text.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/listing.h"

namespace {

TEST(HttpListing, HtmlEscaping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"a&b", "a&amp;b"},
      {"<script>", "&lt;script&gt;"},
      {"\"quoted\" 'single'", "&#34;quoted&#34; &#39;single&#39;"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string out;
    appendHtmlEscaped(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(HttpListing, PageSortsAndEscapesEveryName) {
  // The order is by unsigned byte value: "." (0x2E), "B" (0x42), the lower-case letters, then
  // 0xC3. Directories gain a slash in both link and text. The colon in "x:y" becomes %3A, since a
  // browser could otherwise take "x:" for a URL scheme.
  std::string page = renderListing({
      {"zeta.txt", false},
      {"sub", true},
      {"B", false},
      {"a b&<c>.html", false},
      {"x:y?z#\"'", false},
      {"\xC3\xA9t\xC3\xA9", true},
      {".hidden", false},
  });
  EXPECT_EQ(page,
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\".hidden\">.hidden</a>\n"
            "<a href=\"B\">B</a>\n"
            "<a href=\"a%20b%26%3Cc%3E.html\">a b&amp;&lt;c&gt;.html</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"x%3Ay%3Fz%23%22%27\">x:y?z#&#34;&#39;</a>\n"
            "<a href=\"zeta.txt\">zeta.txt</a>\n"
            "<a href=\"%C3%A9t%C3%A9/\">\xC3\xA9t\xC3\xA9/</a>\n"
            "</pre>\n");
}

TEST(HttpListing, EmptyDirectory) {
  EXPECT_EQ(renderListing({}),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n");
}

}  // namespace
