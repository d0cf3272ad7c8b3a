/*
 * Reads whole files and replaces them through a temporary file, using POSIX calls. The three
 * public writers meet in writeViaTemp: it creates the temporary file beside the target, writes,
 * syncs when durable, closes, renames it over the target and, again when durable, syncs the
 * folder. Until the rename succeeds a TempFile guard owns the temporary name, so an early return
 * removes it. Failed system calls are reported with the caller's path, not the temporary one.
 */
#include "support/platform/fs.h"
#include "support/platform/fd-posix.h"
#include "support/platform/fs-shared.h"
#include "support/platform/random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

/// Removes the temporary file unless the write went through.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// Makes the rename itself survive a crash. Best effort: some file systems
// refuse fsync on a folder, and the file is already complete either way.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Fd dir(fd);
  ::fsync(dir.Get());
}

}  // namespace

support::Result<std::string> ReadFile(const std::string& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(support::SystemError("open", path, errno));
  Fd fd(raw);

  std::string out;
  struct stat st {};
  // The size is only a hint that saves regrowing the string. The loop below reads until read
  // returns 0, so a file that reports size 0 or grows meanwhile is still read to its end.
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(support::SystemError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

support::Status writeViaTemp(const std::string& path, std::string_view bytes, unsigned mode, bool durable) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // Created new with the mode asked for, so the umask narrows that as for any new file.
  std::string temp;
  int raw = -1;
  // Each try draws a new suffix, and O_EXCL makes a taken name fail instead of being overwritten.
  // Only EEXIST leads to another try; attempt counts from 0 to 10, so the eleventh collision is
  // returned as an error.
  for (int attempt = 0; raw < 0; ++attempt) {
    auto suffix = RandomToken(6);
    if (!suffix) return std::unexpected(suffix.error());
    temp = detail::TempPathFor(path, *suffix);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
    if (raw < 0 && (errno != EEXIST || attempt == 10)) {
      return std::unexpected(support::SystemError("open", path, errno));
    }
  }
  Fd fd(raw);
  TempFile guard(temp);

  if (auto written = WriteAll(fd.Get(), bytes, path); !written) return written;
  // Synced before the rename, so that the new name cannot reach the disk ahead of its bytes.
  if (durable && ::fsync(fd.Get()) != 0) return std::unexpected(support::SystemError("sync", path, errno));
  if (fd.Close() != 0) return std::unexpected(support::SystemError("close", path, errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return std::unexpected(support::SystemError("rename", path, errno));
  }
  // After the rename the temporary name no longer exists; clearing the guard's path turns its
  // unlink off.
  guard.Keep();
  if (durable) syncFolder(folder.empty() ? std::string(".") : folder);
  return {};
}

}  // namespace

support::Status WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  return writeViaTemp(path, bytes, mode, true);
}

support::Status WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned mode) {
  return writeViaTemp(path, bytes, mode, false);
}

support::Status WriteSecretFile(const std::string& path, std::string_view bytes) {
  return WriteFileAtomic(path, bytes, 0600);
}

}  // namespace platform
