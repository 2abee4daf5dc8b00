#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "server/log.h"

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
