#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The size of a filler line, stamp and newline included.
constexpr std::size_t FILLER_LINE_BYTES = 1024;

// Logs `count` filler lines of exactly FILLER_LINE_BYTES each, numbered so that each is
// told apart; returns their messages in order.
std::vector<std::string> logFillerLines(std::size_t count);

// The messages of the log lines in `text`, in order. A line without the stamp
// "YYYY/MM/DD HH:MM:SS " or without its newline fails the test and is kept whole.
std::vector<std::string> logMessages(const std::string& text);
