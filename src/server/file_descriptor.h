/*
 * A move-only owner of a POSIX file descriptor: a move empties the source, so two objects never
 * close the same descriptor.
 */
#pragma once

// Owns one file descriptor and closes it.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
  FileDescriptor& operator=(FileDescriptor&& o) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  // 0 is a valid descriptor, so the test is for a negative value and not for zero.
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Without an argument this closes the descriptor and leaves the object empty.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};
