// The parts of files that are the same on every OS: who owns an open file's
// handle, and the bounded read of a small plain file.
#include "support/platform/file.h"

#include <cstdint>
#include <utility>

namespace platform {

File::~File() { (void)Close(); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

support::Error SharedFolderLinkError(const std::string& path) {
  return support::Error("open " + path + ": a link in a folder others can write is not followed");
}

}  // namespace platform

namespace platform {

support::Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  auto info = Stat(path);
  if (!info) return std::unexpected(info.error());
  // A missing file gets the open's own error below.
  if (info->exists && !info->regular) return support::Fail("read " + path + ": not a regular file");
  if (info->exists && static_cast<std::uint64_t>(info->size) > limit) {
    return support::Fail("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  }
  auto file = File::OpenRead(path);
  if (!file) return std::unexpected(file.error());
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    auto n = file->Read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
    // The file may have grown since it was looked at.
    if (out.size() > limit) return support::Fail("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  }
  return out;
}

}  // namespace platform
