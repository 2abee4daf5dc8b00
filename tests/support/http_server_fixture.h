#pragma once
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/server.h"
#include "support/game_server.h"
#include "support/http_client.h"

// A server in this process on 127.0.0.1 and a port of the system's choosing,
// serving a fresh temporary directory from two threads.
class HttpServerTest : public ::testing::Test {
 protected:
  explicit HttpServerTest(HttpLimits limits = {}) : limits_(limits) {}

  void SetUp() override;
  void TearDown() override;

  // Writes a file under the served directory, creating its directories; with
  // `mtime`, also sets its modification time (seconds since 1970).
  void writeFile(const std::filesystem::path& relative, std::string_view content,
                 std::optional<std::int64_t> mtime = std::nullopt);

  unsigned short port() const { return server_->port(); }
  // What the listener has counted.
  const HttpCounters& counters() const { return server_->http().counters(); }
  RawClient connect() const { return RawClient(port()); }
  // One request on a fresh connection.
  HttpResponse get(std::string_view target, std::string_view extraHeaders = "") const;

  std::filesystem::path base_;  // the temporary directory; the served root is inside it
  std::filesystem::path root_;

 private:
  HttpLimits limits_;
  std::unique_ptr<GameServer> server_;
};

// Captures what the process writes to standard error (the log) while it lives. The log
// is flushed on the way in and out and before each reading, so text() holds every line
// logged before the call and none logged before the capture.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text() const;

 private:
  int saved_ = -1;
  std::filesystem::path file_;
};
