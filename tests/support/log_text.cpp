/*
 * Writes log lines of a known size and splits captured log text back into messages, so tests can
 * compare what was logged with what came out.
 */
#include "support/log_text.h"

#include <gtest/gtest.h>

#include <regex>

#include "server/log.h"

namespace {

// "YYYY/MM/DD " takes 11 characters and "HH:MM:SS " takes 9.
constexpr std::size_t STAMP_BYTES = 20;

}  // namespace

std::vector<std::string> logFillerLines(std::size_t count) {
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < count; ++i) {
    std::string message = "filler " + std::to_string(i) + " ";
    // Pads to 1024 - 20 - 1 = 1003 characters, which leaves room for the stamp and the newline.
    message.resize(FILLER_LINE_BYTES - STAMP_BYTES - 1, '.');
    log(message);
    messages.push_back(std::move(message));
  }
  return messages;
}

std::vector<std::string> logMessages(const std::string& text) {
  static const std::regex STAMP(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> messages;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string::npos ? text.size() : newline;
    const std::string line = text.substr(start, end - start);
    const bool stamped = line.size() >= STAMP_BYTES && std::regex_match(line.substr(0, STAMP_BYTES), STAMP);
    // The failure is recorded without stopping, so the remaining lines are still returned.
    if (!stamped || newline == std::string::npos) ADD_FAILURE() << "not a whole log line: " << line;
    messages.push_back(stamped ? line.substr(STAMP_BYTES) : line);
    start = end + 1;
  }
  return messages;
}
