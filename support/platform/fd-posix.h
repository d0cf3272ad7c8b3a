#pragma once
// What the POSIX implementation files share about descriptors: one owned by a
// scope (closed on every way out), and writing all of a text to one.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "support/error.h"

namespace platform {

/// The descriptor the seam passes around as an integer.
inline int AsFd(std::intptr_t h) { return static_cast<int>(h); }

/// Writes all of `bytes`, through interruptions; a failure names `name`.
inline support::Status WriteAll(int fd, std::string_view bytes, std::string_view name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(support::SystemError("write", name, n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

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
