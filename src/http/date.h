#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Appends the IMF-fixdate form of a time, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
void appendHttpDate(std::string& out, std::int64_t unixSeconds);
std::string httpDate(std::int64_t unixSeconds);

// Reads any of the three HTTP date forms (IMF-fixdate, RFC 850, asctime);
// nullopt for anything else. A two-digit RFC 850 year that would lie more than
// 50 years after `currentYear` is taken from the century before.
std::optional<std::int64_t> parseHttpDate(std::string_view text, int currentYear);
std::optional<std::int64_t> parseHttpDate(std::string_view text);
