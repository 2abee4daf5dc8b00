/*
 * Checks that TCP keepalive settings reach the kernel, by reading them back from real sockets, and
 * that a failure comes back as an error code. The sockets are never connected, as the options can
 * be set and read without a peer.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "http/tcp_keepalive.h"
#include "server/file_descriptor.h"

namespace {

// Returns -1 when the option cannot be read, which stays distinct from the 0 of a switched-off
// option.
int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

TEST(TcpKeepAlive, SetsTheTimingsItIsGiven) {
  const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socket);
  using std::chrono::seconds;
  // An error_code converts to true when it holds an error, so false means success.
  EXPECT_FALSE(enableTcpKeepAlive(socket.get(), {.idle = seconds(7), .interval = seconds(2), .probes = 5}));
  EXPECT_EQ(intOption(socket.get(), SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(socket.get(), IPPROTO_TCP, TCP_KEEPIDLE), 7);
  EXPECT_EQ(intOption(socket.get(), IPPROTO_TCP, TCP_KEEPINTVL), 2);
  EXPECT_EQ(intOption(socket.get(), IPPROTO_TCP, TCP_KEEPCNT), 5);
}

TEST(TcpKeepAlive, ReportsTheFirstFailure) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
  // A pipe end is a valid descriptor but no socket, so the very first option call fails.
  EXPECT_EQ(enableTcpKeepAlive(readEnd.get()), std::error_code(ENOTSOCK, std::system_category()));
  const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socket);
  // The kernel refuses a probe count of 0; keepalive itself is then not switched on.
  EXPECT_EQ(enableTcpKeepAlive(socket.get(), {.probes = 0}), std::error_code(EINVAL, std::system_category()));
  // This holds because the timings are set before SO_KEEPALIVE; in the other order a failure would
  // leave keepalive on with timings nobody asked for.
  EXPECT_EQ(intOption(socket.get(), SOL_SOCKET, SO_KEEPALIVE), 0);
}

}  // namespace
