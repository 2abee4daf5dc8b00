// What the server tells the service manager: one datagram per message on the notify socket,
// never a wait on a manager that does not read, and a status line that follows the players
// of a live server once a second.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "service/notify.h"
#include "service/status.h"
#include "support/game_server.h"
#include "support/http_server_fixture.h"

namespace {

using namespace std::chrono_literals;

// A name no other test run uses: a path in the temporary folder, or an abstract name.
std::string uniqueName(bool abstract) {
  static std::atomic<int> counter{0};
  const std::string name = "puzzle-notify-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (abstract) return "@" + name;
  return (std::filesystem::temp_directory_path() / name).string();
}

// The manager's end: a datagram socket bound to `name`, read only when the test asks.
class NotifyListener {
 public:
  explicit NotifyListener(std::string name) : name_(std::move(name)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name_.data(), name_.size());
    if (name_.front() == '@') address.sun_path[0] = '\0';
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + name_.size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0)
      ADD_FAILURE() << "cannot bind " << name_ << ": " << std::strerror(errno);
  }
  ~NotifyListener() {
    ::close(fd_);
    if (name_.front() == '/') std::filesystem::remove(name_);
  }

  // The next datagram; nullopt when none comes within `wait`.
  std::optional<std::string> receive(std::chrono::milliseconds wait = 3000ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, int(wait.count())) != 1) return std::nullopt;
    char buffer[4096];
    const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, std::size_t(n));
  }

 private:
  std::string name_;
  int fd_ = -1;
};

TEST(ServiceNotifier, SendsEachMessageAsOneDatagramToAPathOrAnAbstractName) {
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract name" : "path");
    const auto name = uniqueName(abstract);
    NotifyListener manager(name);
    const ServiceNotifier notifier([&](const char* variable) -> std::optional<std::string> {
      if (std::string_view(variable) == "NOTIFY_SOCKET") return name;
      return std::nullopt;
    });
    ASSERT_TRUE(notifier.enabled());
    notifier.notify("READY=1\nSTATUS=players: 0, connections: 0, joined: 0");
    notifier.notify("STOPPING=1");
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=players: 0, connections: 0, joined: 0");
    EXPECT_EQ(manager.receive(), "STOPPING=1");
  }
}

TEST(ServiceNotifier, NamesThatNameNoSocketLeaveItSilent) {
  const std::string tooLong = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
  for (const std::string name : {"", "relative/notify", "@", tooLong.c_str()}) {
    SCOPED_TRACE(name);
    const ServiceNotifier notifier(name);
    EXPECT_FALSE(notifier.enabled());
    notifier.notify("READY=1");
  }
  const ServiceNotifier unset([](const char*) { return std::optional<std::string>(); });
  EXPECT_FALSE(unset.enabled());
}

// Whether `work` ends within `limit`; a thread that hangs is left behind, not waited for.
bool endsWithin(std::function<void()> work, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

TEST(ServiceNotifier, NeverWaitsForAManagerThatDoesNotReadOrHasGone) {
  const auto name = uniqueName(false);
  auto manager = std::make_unique<NotifyListener>(name);
  // Shared with the sending thread, which may outlive a failed test.
  const auto notifier = std::make_shared<ServiceNotifier>(name);
  const std::string message = "STATUS=" + std::string(512, 'x');
  // Far more datagrams than the listener's queue holds: a blocking send would stop at the
  // queue's limit until somebody reads.
  auto flood = [notifier, message] {
    for (int i = 0; i < 5000; ++i) notifier->notify(message);
  };
  ASSERT_TRUE(endsWithin(flood, 5s)) << "a send waited for the manager";
  EXPECT_EQ(manager->receive(), message);

  manager.reset();
  ASSERT_TRUE(endsWithin(flood, 5s)) << "a send waited for a manager that has gone";
}

// The status timer on an event loop of its own, beside a whole server.
class ServiceStatusTest : public ::testing::Test {
 protected:
  ~ServiceStatusTest() override {
    io.stop();
    if (runner.joinable()) runner.join();
  }
  void start() {
    status.start();
    runner = std::thread([this] { io.run(); });
  }

  // Reads status lines until `expected` arrives; a tick may catch a change half done, but
  // no line comes twice in a row.
  void awaitStatus(const std::string& expected) {
    for (;;) {
      const auto line = manager.receive();
      ASSERT_TRUE(line) << "never received " << expected << " after " << last;
      ASSERT_NE(*line, last) << "sent twice";
      last = *line;
      if (last == "STATUS=" + expected) return;
    }
  }

  StderrCapture log;
  std::string last;
  GameServer server{gameConfig()};
  const std::string name = uniqueName(true);
  NotifyListener manager{name};
  const ServiceNotifier notifier{name};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  ServiceStatus status{io.get_executor(), server.app(), notifier};
  std::thread runner;
};

TEST_F(ServiceStatusTest, ReadyComesWithTheFirstLineAndEachChangeFollowsOnce) {
  start();
  EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=players: 0, connections: 0, joined: 0");
  EXPECT_EQ(manager.receive(1500ms), std::nullopt) << "an unchanged line is not sent again";

  // Two connections from one address are one player.
  auto first = server.player(0);
  auto again = server.player(0);
  auto second = server.player(1);
  awaitStatus("players: 2, connections: 3, joined: 0");

  second->sendText(R"({"action":"join"})");
  readUntil(*second, "{\"already_joined\":true}\n");
  awaitStatus("players: 2, connections: 3, joined: 1");

  again.reset();
  awaitStatus("players: 2, connections: 2, joined: 1");
  EXPECT_EQ(manager.receive(1500ms), std::nullopt);
}

}  // namespace
