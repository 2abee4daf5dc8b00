/*
 * Checks the two decisions an accept loop needs after a failed accept: how long to wait before the
 * next try, and whether the error is one to retry at all.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "http/accept_backoff.h"

namespace {

// Each result is fed back as the previous pause, and zero stands for no pause so far. The first
// step gives 5 ms; 640 would double to 1280, but is cut to 1000 and stays there.
TEST(HttpAcceptBackoff, PauseDoublesFromFiveMillisecondsUpToOneSecond) {
  using std::chrono::milliseconds;
  std::vector<long> pauses;
  milliseconds p{0};
  for (int i = 0; i < 10; ++i) {
    p = nextAcceptPause(p);
    pauses.push_back(static_cast<long>(p.count()));
  }
  EXPECT_EQ(pauses, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
}

TEST(HttpAcceptBackoff, TemporaryErrors) {
  namespace error = boost::asio::error;
  struct Case {
    const char* name;
    // Boost codes convert to this type, so one column holds both kinds. The EMFILE row uses the
    // generic category and must still count as temporary, so a check for the system category alone
    // would fail.
    std::error_code ec;
    bool temporary;
  } cases[] = {
      // As they arrive from the listener: Boost error codes, converted.
      {"descriptors", boost::system::error_code(error::no_descriptors), true},
      {"system descriptors", std::error_code(ENFILE, std::system_category()), true},
      {"buffers", boost::system::error_code(error::no_buffer_space), true},
      {"memory", boost::system::error_code(error::no_memory), true},
      {"aborted connection", boost::system::error_code(error::connection_aborted), true},
      {"protocol error", std::error_code(EPROTO, std::system_category()), true},
      {"not listening", boost::system::error_code(error::invalid_argument), false},
      {"bad descriptor", boost::system::error_code(error::bad_descriptor), false},
      {"closed", boost::system::error_code(error::operation_aborted), false},
      {"not a socket", std::error_code(ENOTSOCK, std::system_category()), false},
      {"generic category", std::error_code(EMFILE, std::generic_category()), true},
      {"end of file", boost::system::error_code(error::eof), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTemporaryAcceptError(c.ec), c.temporary) << c.name;
}

}  // namespace
