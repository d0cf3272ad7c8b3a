#include "support/rotate/rotate.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/rotate/oldfiles.h"

namespace rotate {

namespace {

using support::Fail;
using support::SystemError;

constexpr std::int64_t kDefaultMaxBytes = 100 * 1048576LL;

// Creates dir and its parents with mode 0755; existing folders are fine.
support::Status mkdirAll(const std::string& dir) {
  for (std::size_t pos = 0; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    const int err = errno;
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(SystemError("mkdir", part, err));
  }
  return {};
}

std::string dirOf(const std::string& filename) {
  const auto parent = std::filesystem::path(filename).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

File::File(Options options) : options_(std::move(options)) {
  if (options_.maxBytes <= 0) options_.maxBytes = kDefaultMaxBytes;
}

File::~File() { (void)Close(); }

support::Result<std::size_t> File::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  const auto len = static_cast<std::int64_t>(bytes.size());
  if (len > options_.maxBytes) {
    char text[128];
    std::snprintf(text, sizeof text, "write length %lld exceeds maximum file size %lld",
                  static_cast<long long>(len), static_cast<long long>(options_.maxBytes));
    return Fail(text);
  }

  if (fd_ >= 0) {
    // The file (or its whole folder) was deleted under us: start it again.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) (void)closeLocked();
  }
  if (fd_ < 0) {
    if (auto st = openExistingOrNew(bytes.size()); !st) return std::unexpected(st.error());
  }
  if (size_ + len > options_.maxBytes) {
    if (auto st = rotateLocked(); !st) return std::unexpected(st.error());
  }

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      size_ += static_cast<std::int64_t>(done);
      return std::unexpected(SystemError("write", options_.filename, err));
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += len;
  return done;
}

support::Status File::Sync() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0 && ::fsync(fd_) != 0) {
    return std::unexpected(SystemError("sync", options_.filename, errno));
  }
  return {};
}

support::Status File::Close() {
  std::lock_guard lock(mu_);
  return closeLocked();
}

support::Status File::Rotate() {
  std::lock_guard lock(mu_);
  return rotateLocked();
}

support::Status File::closeLocked() {
  if (fd_ < 0) return {};
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return std::unexpected(SystemError("close", options_.filename, errno));
  return {};
}

support::Status File::rotateLocked() {
  if (auto st = closeLocked(); !st) return st;
  if (auto st = openNew(); !st) return st;
  mill();
  return {};
}

support::Status File::openExistingOrNew(std::size_t writeLen) {
  mill();
  struct stat st {};
  if (::stat(options_.filename.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew();
    return std::unexpected(SystemError("stat", options_.filename, errno));
  }
  if (st.st_size + static_cast<std::int64_t>(writeLen) > options_.maxBytes) {
    return rotateLocked();
  }
  const int fd = ::open(options_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // A file that cannot be appended to is moved aside rather than losing the log.
  if (fd < 0) return openNew();
  fd_ = fd;
  size_ = st.st_size;
  return {};
}

support::Status File::openNew() {
  if (auto st = mkdirAll(dirOf(options_.filename)); !st) return st;

  const std::string& name = options_.filename;
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    const std::string old = backupName();
    if (::rename(name.c_str(), old.c_str()) != 0) {
      return std::unexpected(SystemError("rename", name, errno));
    }
  } else if (errno != ENOENT) {
    return std::unexpected(SystemError("stat", name, errno));
  }

  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(SystemError("open", name, errno));
  // The umask must not narrow the mode the old file had.
  (void)::fchmod(fd, mode);
  fd_ = fd;
  size_ = 0;
  return {};
}

std::string File::backupName() {
  using std::chrono::milliseconds;
  auto when = std::chrono::time_point_cast<milliseconds>(std::chrono::system_clock::now());
  if (when <= lastBackup_) when = lastBackup_ + milliseconds(1);
  // Two rotations in one millisecond must not overwrite an old file.
  for (;; when += milliseconds(1)) {
    const std::string name = OldFileName(options_.filename, when);
    if (!pathExists(name) && !pathExists(name + ".gz")) {
      lastBackup_ = when;
      return name;
    }
  }
}

void File::mill() {
  // A failed prune or compress must not lose the log line being written;
  // the next rotation tries again.
  auto olds = ListOldFiles(options_.filename);
  // In milliseconds, so far-future name times cannot overflow the comparison.
  const Millis cutoff = std::chrono::time_point_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now()) -
                        std::chrono::hours(24) * options_.maxAgeDays;
  std::size_t kept = 0;
  for (const auto& old : olds) {  // newest first
    bool drop = options_.maxBackups > 0 && kept >= static_cast<std::size_t>(options_.maxBackups);
    if (options_.maxAgeDays > 0 && old.time < cutoff) {
      drop = true;
    }
    std::error_code ec;
    if (drop) {
      if (old.plain) std::filesystem::remove(old.path, ec);
      if (old.gz) std::filesystem::remove(old.path + ".gz", ec);
      continue;
    }
    ++kept;
    if (options_.compress && old.plain) (void)GzipFile(old.path, old.path + ".gz");
  }
}

}  // namespace rotate
