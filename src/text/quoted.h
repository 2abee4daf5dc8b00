#pragma once
#include <string>
#include <string_view>

// `s` in double quotes, with every byte that is not printable ASCII, and every quote and
// backslash, written as \xHH: settings that were refused end up in a log line, which must
// stay one line of printable text.
std::string quoted(std::string_view s);
