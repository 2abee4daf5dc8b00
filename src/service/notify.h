#pragma once
#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

#include "server/config.h"

// Tells the service manager how the server is doing, by its notify protocol: one datagram
// ("READY=1", "STATUS=...", newline-separated assignments) to the unix socket named by
// NOTIFY_SOCKET, a path or, with a leading '@', an abstract name. Run without that
// variable (by hand, in a test, in a container) it does nothing. A manager that is slow or
// gone must never hold the server up, so a message that cannot leave at once is dropped.
class ServiceNotifier {
 public:
  // Reads NOTIFY_SOCKET; to be made while no other thread runs.
  explicit ServiceNotifier(const EnvLookup& env);
  // Speaks to `socketName` ("" for nobody).
  explicit ServiceNotifier(std::string_view socketName);
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // Whether there is a manager to tell.
  bool enabled() const { return fd_ >= 0; }
  // Sends `message` as one datagram; from any thread.
  void notify(std::string_view message) const;

 private:
  int fd_ = -1;
  sockaddr_un address_{};
  socklen_t addressLength_ = 0;
};
