/*
 * Builds the HTML page for a directory. Each name is written twice under different rules:
 * percent-escaped in the link target and as HTML references in the visible text, so "a&b" becomes
 * "a%26b" in one and "a&amp;b" in the other.
 */
#include "http/listing.h"

#include <algorithm>

#include "http/path.h"

void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&#34;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
}

std::string renderListing(std::vector<ListingEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });
  std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const ListingEntry& e : entries) {
    page.append("<a href=\"");
    // Escaped as a relative segment: the link stays inside this directory
    // whatever the name holds ("?", "#", ":" or a quote).
    appendEscapedSegment(page, e.name);
    // Added after the escaping, which would turn this slash into a percent escape and stop the
    // link from naming a directory.
    if (e.isDirectory) page.push_back('/');
    page.append("\">");
    appendHtmlEscaped(page, e.name);
    if (e.isDirectory) page.push_back('/');
    page.append("</a>\n");
  }
  page.append("</pre>\n");
  return page;
}
