// The part of a held lock that is the same on every OS: who owns its handle.
#include "support/platform/lock.h"

#include <utility>

namespace platform {

FileLock::~FileLock() { release(); }
FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace platform
