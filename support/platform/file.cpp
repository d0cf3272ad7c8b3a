// The parts of an open file that are the same on every OS: who owns the handle.
#include "support/platform/file.h"

#include <utility>

namespace platform {

File::~File() { (void)Close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

}  // namespace platform
