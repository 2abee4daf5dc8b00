#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "server/log.h"
#include "support/http_server_fixture.h"
#include "support/log_text.h"
#include "support/stderr_pipe.h"

using namespace std::chrono_literals;

TEST(Log, LineIsLocalDateTimeMessageAndLineFeed) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatLogLine(0, "x"), "1970/01/01 00:00:00 x\n");
  EXPECT_EQ(formatLogLine(1765700000, "client connected: ::1 (total connected: 1)"),
            "2025/12/14 08:13:20 client connected: ::1 (total connected: 1)\n");
  setenv("TZ", "CET-1", 1);  // local time, not UTC
  tzset();
  EXPECT_EQ(formatLogLine(0, ""), "1970/01/01 01:00:00 \n");
  if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// Threads take turns through a lock of the test's own, so the order of the calls is
// known; the lines must come out in that order, each exactly as formatLogLine makes it at
// the time of its call. Some lines pass PIPE_BUF, so the writer's pieces end between
// lines of every length.
TEST(Log, LinesOfManyThreadsComeOutWholeInTheOrderOfTheCalls) {
  constexpr int THREADS = 4;
  constexpr int LINES_EACH = 400;
  const auto message = [](int k) {
    return "line " + std::to_string(k) + " " + std::string(k % 97 == 0 ? 6000 : k % 300, char('a' + k % 26));
  };
  StderrCapture capture;
  std::mutex turns;
  int next = 0;
  const long long before = std::time(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < LINES_EACH; ++i) {
        std::lock_guard lock(turns);
        log(message(next++));
      }
    });
  }
  for (auto& t : threads) t.join();
  const long long after = std::time(nullptr);

  const std::string text = capture.text();
  std::size_t at = 0;
  for (int k = 0; k < THREADS * LINES_EACH; ++k) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "line " << k << " is missing";
    const std::string line = text.substr(at, end + 1 - at);
    bool matches = false;
    for (long long t = before; t <= after && !matches; ++t) matches = line == formatLogLine(t, message(k));
    ASSERT_TRUE(matches) << "line " << k << " came out as " << line.substr(0, 80);
    at = end + 1;
  }
  EXPECT_EQ(at, text.size()) << "more than was logged";
}

// Standard error is a pipe nobody reads. The queue takes lines up to LOG_QUEUE_BYTES
// exactly and refuses the rest without making anyone wait; after one refusal it refuses
// even lines that would fit, so that the note stands where the gap is. Once the pipe is
// read again it writes what it took, in order, then one note for what it refused; after
// that, lines flow again with no second note.
TEST(Log, FullQueueDropsAndCountsLinesAndNotesThemOnceTheReaderCatchesUp) {
  struct Case {
    bool nonBlocking;  // how the parent handed standard error over
    std::size_t fillerLines;
    std::size_t firstDroppedBytes;  // the first refused line, stamp and newline included
    int dropped;                    // lines refused, the first one and short ones after it
    std::string note;
  };
  constexpr std::size_t FULL = LOG_QUEUE_BYTES / FILLER_LINE_BYTES;
  const Case cases[] = {
      {false, FULL, 40, 37, "log: 37 lines dropped: standard error was not being read"},
      {true, FULL - 1, FILLER_LINE_BYTES + 1, 5, "log: 5 lines dropped: standard error was not being read"},
      {false, FULL, 40, 1, "log: 1 line dropped: standard error was not being read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::string> expected;
    std::future<void> calls;  // outlives the pipe, whose end releases calls stuck in it
    StderrPipe pipe(c.nonBlocking);
    calls = std::async(std::launch::async, [&] {
      expected = logFillerLines(c.fillerLines);
      log(std::string(c.firstDroppedBytes - formatLogLine(0, "").size(), 'x'));
      for (int i = 1; i < c.dropped; ++i) log("dropped " + std::to_string(i));
    });
    ASSERT_EQ(calls.wait_for(2s), std::future_status::ready) << "log() waited for standard error";
    EXPECT_FALSE(flushLog(20ms)) << "nothing can have been written yet";

    const std::string text = pipe.drain();
    expected.push_back(c.note);
    const std::vector<std::string> messages = logMessages(text);
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(messages[i], expected[i]) << "line " << i;

    log("after the gap");
    EXPECT_EQ(logMessages(pipe.drain()), std::vector<std::string>{"after the gap"});
  }
}

// Nobody has to flush for a line: it reaches standard error by itself, whether the
// writer was asleep or had just written another line and is lingering for more.
TEST(Log, LinesAreWrittenSoonWithoutAFlush) {
  ASSERT_TRUE(flushLog(1s));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  std::this_thread::sleep_for(LOG_LINGER * 3);  // the writer is asleep
  for (const std::string when : {"asleep", "lingering"}) {
    log("written while the writer was " + when);
    const auto start = std::chrono::steady_clock::now();
    std::string got;
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() - start < 1s) {
      pollfd readable{ends[0], POLLIN, 0};
      if (::poll(&readable, 1, 50) != 1) continue;
      char buf[256];
      const ssize_t n = ::read(ends[0], buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(logMessages(got), std::vector<std::string>{"written while the writer was " + when});
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(ends[0]);
}
