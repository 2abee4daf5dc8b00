/*
 * Hands over and replaces the owned descriptor, with -1 meaning none.
 */
#include "server/file_descriptor.h"

#include <unistd.h>

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

int FileDescriptor::release() {
  // From here on the caller has to close the descriptor.
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}
