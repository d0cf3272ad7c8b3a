#include "support/platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/platform/fd-posix.h"

namespace platform {

struct FileLockAccess {
  static FileLock Make(int fd) { return FileLock(fd); }
};

void FileLock::release() {
  if (handle_ != -1) ::close(AsFd(std::exchange(handle_, -1)));
}

support::Result<LockOutcome> TryLockFile(const std::string& path, std::string_view note) {
  // Not through a link: the folder may be one others can write.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(support::SystemError("open", path, errno));
  Fd owned(fd);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(support::SystemError("lock", path, errno));
    LockOutcome held;
    char buf[256];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n > 0) held.holder.assign(buf, static_cast<std::size_t>(n));
    return held;
  }
  // The note only informs whoever finds the lock held: a full disk costs it, not the lock.
  if (::ftruncate(fd, 0) == 0) (void)WriteAll(fd, note, path);
  LockOutcome mine;
  mine.lock = FileLockAccess::Make(owned.Release());
  return mine;
}

}  // namespace platform
