/*
 * Gives each HTTP test its own directory tree and server, and lets a test read what the process
 * logs. SetUp creates the served root inside a temporary base, and TearDown stops the server
 * before deleting that base. StderrCapture points descriptor 2 at a file and flushes the log
 * around each switch, because another thread writes it.
 */
#include "support/http_server_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "server/log.h"

namespace fs = std::filesystem;

namespace {

// The log is written by a thread of its own: lines logged so far may still be on their way.
constexpr auto LOG_SETTLE = std::chrono::milliseconds(3000);

fs::path makeTempDir(const char* prefix) {
  std::string pattern = fs::temp_directory_path().string();
  pattern.append("/").append(prefix).append("XXXXXX");
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

void HttpServerTest::SetUp() {
  base_ = makeTempDir("http-test-");
  root_ = base_ / "root";
  fs::create_directory(root_);

  server_ = std::make_unique<GameServer>(Config{}, root_, limits_);
}

void HttpServerTest::TearDown() {
  server_.reset();
  std::error_code ec;
  // Undo any permission a test took away, so that everything can be removed.
  for (auto it = fs::recursive_directory_iterator(base_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links are skipped because changing permissions follows them and could alter a target outside
    // the tree.
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(base_, ec);
}

void HttpServerTest::writeFile(const fs::path& relative, std::string_view content, std::optional<std::int64_t> mtime) {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so no later write disturbs the
  // modification time set below.
  std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  if (mtime) {
    // The first entry is the access time, the second the modification time.
    timespec times[2] = {{static_cast<time_t>(*mtime), 0}, {static_cast<time_t>(*mtime), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
}

HttpResponse HttpServerTest::get(std::string_view target, std::string_view extraHeaders) const {
  RawClient c = connect();
  return c.roundTrip(httpRequest("GET", target, extraHeaders));
}

StderrCapture::StderrCapture() {
  flushLog(LOG_SETTLE);  // earlier lines belong to the previous standard error
  // The process ID keeps test programs running side by side from sharing a file.
  file_ = fs::temp_directory_path() / ("http-log-" + std::to_string(::getpid()) + ".txt");
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  // Lines still queued must reach the file before standard error is switched back.
  flushLog(LOG_SETTLE);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  std::error_code ec;
  fs::remove(file_, ec);
}

std::string StderrCapture::text() const {
  flushLog(LOG_SETTLE);
  std::ifstream in(file_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
