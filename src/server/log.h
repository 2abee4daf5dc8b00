#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// How many bytes of log lines may wait for standard error at once. A line that does not
// fit is dropped and counted, so a reader of standard error that stops draining costs at
// most this much memory and never holds up a caller of log().
constexpr std::size_t LOG_QUEUE_BYTES = std::size_t(1) << 20;
// How long the log's writer waits for more lines before it sleeps; the longest a line
// waits in the queue while the writer is free.
constexpr std::chrono::milliseconds LOG_LINGER{20};

// Logs one line, "YYYY/MM/DD HH:MM:SS message\n" in local time, stamped now. The line is
// queued and written to standard error by a thread of its own, whole and in the order of
// the calls; the caller never waits for standard error. When the queue is full the line is
// dropped, and once the writer reaches the gap it writes one line saying how many were.
void log(std::string_view message);

// Waits until every line logged before the call (and the note of any dropped among them)
// has been written to standard error, at most `limit`. False when the limit passed first.
// For the last words of a process before it exits, and for tests.
bool flushLog(std::chrono::milliseconds limit);

// How long a process about to exit waits for its last lines to reach standard error.
inline constexpr std::chrono::milliseconds LAST_WORDS_WAIT{1000};

// The same line as log() would write at the given time (seconds since 1970), for tests.
std::string formatLogLine(long long unixSeconds, std::string_view message);
