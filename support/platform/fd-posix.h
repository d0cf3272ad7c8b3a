#pragma once
// A file descriptor owned by one scope: closed on every way out. Used by the
// POSIX implementation files only.

#include <unistd.h>

#include <utility>

namespace platform {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  /// Closes now and reports the result, for writes whose last error may only show at close.
  int Close() { return ::close(Release()); }

 private:
  int fd_;
};

}  // namespace platform
