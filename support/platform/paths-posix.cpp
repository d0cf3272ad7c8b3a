/*
 * Finds the running program through /proc and makes paths absolute, while the two splitters work
 * on the text alone and never touch the disk.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/platform/paths.h"

namespace platform {

support::Result<std::string> ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::unexpected(support::SystemError("readlink", "/proc/self/exe", errno));
  // readlink writes no terminating NUL, so its count sets the string's length.
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::string out = abs.lexically_normal().string();
  // "dir/." normalises to "dir/"; keep paths without a trailing separator.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// "/a" gives "/", "a" gives ".", and "a/b/" gives "a/b".
std::string DirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
