#pragma once
#include <optional>
#include <string>
#include <string_view>

// The parts of a request target as the client sent them, still percent-encoded.
struct RequestTarget {
  std::string_view path;
  std::string_view query;  // without the "?"
};

// Splits an origin-form target ("/a/b?q") or an absolute-form one
// ("http://host/a/b?q", whose empty path means "/"). Any other form (authority,
// asterisk, relative) has no path to serve: nullopt.
std::optional<RequestTarget> splitTarget(std::string_view target);

// Decodes %XX escapes into `out`; false when an escape is cut short or not hex.
bool percentDecode(std::string_view in, std::string& out);

// The clean form of a rooted path: repeated slashes collapse, "." segments go,
// ".." removes the segment before it and never climbs above the root. A path that
// ended in a slash or in a "." or ".." segment names a directory and keeps a
// closing slash. "" and anything without a leading slash are taken from the root.
void cleanPath(std::string_view path, std::string& out);
std::string cleanPath(std::string_view path);

// Appends `path` percent-escaped for use as a URL path: safe for a Location header
// (no control bytes, no spaces) and for an HTML attribute (no quotes, no "&").
void appendEscapedPath(std::string& out, std::string_view path);

// Like appendEscapedPath, but for one segment of a relative reference: "/" and ":"
// are escaped too, so a name like "a:b" cannot read as a URL scheme.
void appendEscapedSegment(std::string& out, std::string_view segment);

// Appends "?" and the query as sent, unless it is empty. Bytes that could break a
// header line are escaped (the request parser lets none through; this keeps the
// function safe on its own).
void appendQuery(std::string& out, std::string_view query);
