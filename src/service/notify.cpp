#include "service/notify.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

ServiceNotifier::ServiceNotifier(const EnvLookup& env)
    : ServiceNotifier(env("NOTIFY_SOCKET").value_or("")) {}

ServiceNotifier::ServiceNotifier(std::string_view socketName) {
  // The name must fit sun_path; an abstract one starts with a NUL byte in place of '@'.
  if (socketName.size() < 2 || socketName.size() > sizeof(address_.sun_path)) return;
  if (socketName.front() != '/' && socketName.front() != '@') return;
  address_.sun_family = AF_UNIX;
  std::memcpy(address_.sun_path, socketName.data(), socketName.size());
  if (socketName.front() == '@') address_.sun_path[0] = '\0';
  // The length counts the name's bytes alone: an abstract name is exactly that long, and a
  // path ends there too (the kernel needs no NUL when told the length).
  addressLength_ = socklen_t(offsetof(sockaddr_un, sun_path) + socketName.size());
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) ::close(fd_);
}

void ServiceNotifier::notify(std::string_view message) const {
  if (fd_ < 0) return;
  // Nothing to do when it fails: the server runs on, whether or not the manager heard.
  [[maybe_unused]] const auto sent =
      ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address_), addressLength_);
}
