#pragma once
#include <string>
#include <string_view>
#include <vector>

struct ListingEntry {
  std::string name;
  bool isDirectory = false;
};

// Appends `text` with the HTML special characters & < > " ' written as references.
void appendHtmlEscaped(std::string& out, std::string_view text);

// The HTML page that lists a directory: entries sorted by name (byte order),
// directories with a closing slash, names escaped as text and as link targets.
std::string renderListing(std::vector<ListingEntry> entries);
