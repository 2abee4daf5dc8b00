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

// The content type for a file name from its extension (case ignored): the
// built-in table first, then `system`; "" when neither knows it.
std::string_view contentTypeByExtension(std::string_view fileName, const MimeTable& system);
std::string_view contentTypeByExtension(std::string_view fileName);

// The content type of a resource whose type is unknown, from its first bytes
// (at most the first 512 are looked at), following the WHATWG MIME sniffing
// rules for an unknown type: HTML and XML, PDF, PostScript, text with a byte
// order mark, images, audio and video, archives, fonts, then text versus binary.
std::string_view sniffContentType(std::string_view head);
