#pragma once
#include <string>
#include <string_view>

// Writes one whole log line to standard error: "YYYY/MM/DD HH:MM:SS message\n" in
// local time. One write per line, so lines of different threads never mix.
void log(std::string_view message);

// The same line as log() would write at the given time (seconds since 1970), for tests.
std::string formatLogLine(long long unixSeconds, std::string_view message);
