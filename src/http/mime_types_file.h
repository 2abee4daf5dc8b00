#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

// Extension (lower case, without the dot) to content type.
using MimeTable = std::unordered_map<std::string, std::string>;

// Reads the lines "type ext ext ..." of a mime.types file; "#" starts a comment.
// Text types get "; charset=utf-8" like the built-in text types, since the
// served pages are UTF-8. An extension listed twice keeps its first type.
MimeTable parseMimeTypes(std::string_view text);

// The system's table from /etc/mime.types, read once on first use (empty where
// the file is missing).
const MimeTable& systemMimeTypes();
