#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Appends the IMF-fixdate form of a time, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
void appendHttpDate(std::string& out, std::int64_t unixSeconds);
std::string httpDate(std::int64_t unixSeconds);

// Reads any of the three HTTP date forms (IMF-fixdate, RFC 850, asctime);
// nullopt for anything else. A two-digit RFC 850 year is placed within 50 years of
// `currentYear`: one that would lie more than 50 years ahead is taken from the
// century before, one 50 years or more behind from the century after.
std::optional<std::int64_t> parseHttpDate(std::string_view text, int currentYear);
// The same against the current year (UTC).
std::optional<std::int64_t> parseHttpDate(std::string_view text);
