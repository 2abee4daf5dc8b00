// TCP keepalive as the server sets it on the sockets it accepts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/http_client.h"
#include "support/http_server_fixture.h"

namespace {

class HttpTcpKeepAliveTest : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    writeFile("hello.txt", "hello, world\n");
  }
};

// The server's end of the connection whose client end is `clientFd`. The server runs in
// this process, so its socket is among our descriptors: the one whose peer is the
// client's local address. -1 if there is none.
int serverEndOf(int clientFd) {
  sockaddr_storage client{};
  socklen_t clientLength = sizeof client;
  if (::getsockname(clientFd, reinterpret_cast<sockaddr*>(&client), &clientLength) != 0) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (fd == clientFd || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    if (peerLength == clientLength && std::memcmp(&peer, &client, clientLength) == 0) return fd;
  }
  return -1;
}

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

TEST_F(HttpTcpKeepAliveTest, AcceptedSocketsProbeASilentPeer) {
  RawClient c = connect();
  ASSERT_EQ(c.roundTrip(httpRequest("GET", "/hello.txt")).status, 200);
  const int fd = serverEndOf(c.fd());
  ASSERT_GE(fd, 0) << "no server socket whose peer is this client";
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
  // Not the system's default: the test's own socket has it off.
  EXPECT_EQ(intOption(c.fd(), SOL_SOCKET, SO_KEEPALIVE), 0);
}

}  // namespace
