#pragma once
#include <string_view>

// The content type of a resource whose type is unknown, from its first bytes
// (at most the first 512 are looked at), following the WHATWG MIME sniffing
// rules for an unknown type: HTML and XML, PDF, PostScript, text with a byte
// order mark, images, audio and video, archives, fonts, then text versus binary.
std::string_view sniffContentType(std::string_view head);
