#pragma once
#include <string_view>

#include "http/mime_types_file.h"

// The content type for a file name from its extension (case ignored): the
// built-in table first, then `system`; "" when neither knows it.
std::string_view contentTypeByExtension(std::string_view fileName, const MimeTable& system);
std::string_view contentTypeByExtension(std::string_view fileName);
