/*
 * Implements the file and folder calls of file.h with POSIX system calls. The free functions take
 * a path and turn a failed call's errno into an error naming it. The openers of File turn a path
 * into a descriptor, which the other members use until Close gives it up; the two that open for
 * writing share one helper that deals with links. MakePrivateDir runs MakeDirs, then walks the
 * tree with ListDir, which starts from ListNames.
 */
#include "support/platform/file.h"
#include "support/platform/fd-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

using support::SystemError;

// Whether accounts other than ours may write the folder that holds path.
bool sharedFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // The text before the last slash is the folder: "logs/a" gives "logs", "/a" gives "/", a bare
  // "a" gives ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  // 022 is the write bit of the group and of others: 0775 & 022 is 020, so shared, while 0755
  // leaves 0. A folder another account owns counts too, as its owner can change what is in it.
  return (st.st_mode & 022) != 0 || st.st_uid != ::geteuid();
}

// Opens for writing, not through a last link where others may have made it.
// The folder is looked at only when there is a link: a plain file costs one open.
int openForWriting(const std::string& path, int flags, mode_t mode, bool& refused) {
  refused = false;
  // With O_NOFOLLOW the open fails with ELOOP if the last part is a link; links earlier in the
  // path are still followed.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  if (sharedFolder(path)) {
    refused = true;
    errno = ELOOP;
    return -1;
  }
  return ::open(path.c_str(), flags, mode);
}

support::Error openError(const std::string& path, int err, bool refused) {
  return refused ? SharedFolderLinkError(path) : SystemError("open", path, err);
}

}  // namespace

support::Result<FileInfo> Stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only ENOENT means missing: "a/b" where a is a plain file gives ENOTDIR, which is an error.
    if (errno == ENOENT) return FileInfo{};
    return std::unexpected(SystemError("stat", path, errno));
  }
  FileInfo info;
  info.exists = true;
  info.dir = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  info.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return info;
}

support::Result<std::vector<std::string>> ListNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(SystemError("open", dir, errno));
  std::vector<std::string> out;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(std::move(name));
  }
  ::closedir(d);
  return out;
}

support::Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  auto names = ListNames(dir);
  if (!names) return std::unexpected(names.error());
  std::vector<DirEntry> out;
  for (auto& name : *names) {
    const std::string path = dir + "/" + name;
    struct stat own {
    }, target{};
    if (::lstat(path.c_str(), &own) != 0) continue;
    const bool regular = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    // dir comes from lstat, so a link to a folder has both flags false and a recursive walk does
    // not pass through it.
    out.push_back({std::move(name), S_ISDIR(own.st_mode), regular});
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

support::Status MakeDirs(const std::string& dir) {
  for (std::size_t pos = 0; pos != std::string::npos;) {
    // Starting at pos + 1 steps over a leading slash: "/a/b" makes "/a", then "/a/b". With no
    // slash left pos is npos, substr gives the whole path and the loop ends after it.
    pos = dir.find('/', pos + 1);
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    // mkdir can fail for another reason, such as a read-only file system, though the folder is
    // there. Its errno is kept because the stat below may overwrite it.
    const int err = errno;
    struct stat st {};
    if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(SystemError("mkdir", part, err));
  }
  return {};
}

namespace {

// Takes the group's and others' rights from dir's folders and files, dir
// included. The first error is kept; the walk goes on.
void narrowTree(const std::string& path, bool top, support::Status& first) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (first) first = std::unexpected(SystemError("stat", path, errno));
    return;
  }
  if (S_ISLNK(st.st_mode)) return;  // what it names is not ours to change
  const bool dir = S_ISDIR(st.st_mode);
  // The owner's bits and the special ones stay: a file goes from 0755 to 0700, or from 0644 to
  // 0600. A folder also gets all owner rights, so 0350 becomes 0700 and can be listed below.
  const mode_t wanted = (st.st_mode & 07700) | (dir ? 0700 : 0);
  // first is tested last, so the chmod is tried even after an earlier error; only the reporting
  // stops.
  if ((st.st_mode & 07777) != wanted && ::chmod(path.c_str(), wanted) != 0 && first) {
    first = std::unexpected(SystemError("chmod", path, errno));
  }
  if (!dir) return;
  auto entries = ListDir(path);
  if (!entries) {
    if (first && top) first = std::unexpected(entries.error());
    return;
  }
  for (const auto& e : *entries) narrowTree(path + "/" + e.name, false, first);
}

}  // namespace

support::Status MakePrivateDir(const std::string& dir) {
  if (auto made = MakeDirs(dir); !made) return made;
  support::Status first;
  narrowTree(dir, true, first);
  return first;
}

support::Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError("rename", from, errno));
  return {};
}

support::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(SystemError("remove", path, errno));
  return {};
}

support::Status OwnerOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(SystemError("stat", path, errno));
  }
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 07700) != 0) {
    return std::unexpected(SystemError("chmod", path, errno));
  }
  return {};
}

support::Result<File> File::OpenRead(const std::string& path) {
  // Non-blocking, so opening a FIFO never waits for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  return File(fd, path);
}

support::Result<File> File::OpenAppend(const std::string& path) {
  // Non-blocking, so a FIFO nobody reads fails at once instead of holding the
  // caller (and a write to a full one fails rather than waits).
  bool refused = false;
  int fd = openForWriting(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0, refused);
  if (fd < 0) return std::unexpected(openError(path, errno, refused));
  return File(fd, path);
}

support::Result<File> File::Create(const std::string& path, unsigned mode) {
  bool refused = false;
  // O_TRUNC takes effect only if the open succeeds, so a refused link leaves the file it names as
  // it was.
  int fd =
      openForWriting(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode), refused);
  if (fd < 0) return std::unexpected(openError(path, errno, refused));
  (void)::fchmod(fd, static_cast<mode_t>(mode));
  return File(fd, path);
}

support::Result<std::size_t> File::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(AsFd(handle_), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(SystemError("read", path_, errno));
  }
}

support::Result<std::size_t> File::Write(std::string_view bytes) {
  for (;;) {
    ssize_t n = ::write(AsFd(handle_), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(SystemError("write", path_, errno));
  }
}

support::Status File::Sync() {
  if (IsOpen() && ::fsync(AsFd(handle_)) != 0) return std::unexpected(SystemError("sync", path_, errno));
  return {};
}

support::Status File::Close() {
  if (!IsOpen()) return {};
  // The handle is set to -1 before the result is known, so a later Close or the destructor cannot
  // close a number the system has since given to another file.
  int rc = ::close(AsFd(std::exchange(handle_, -1)));
  if (rc != 0) return std::unexpected(SystemError("close", path_, errno));
  return {};
}

bool File::Deleted() const {
  struct stat st {};
  // The link count falls to 0 when the last name is removed; after a rename, or with a second hard
  // link left, it stays above.
  return IsOpen() && ::fstat(AsFd(handle_), &st) == 0 && st.st_nlink == 0;
}

support::Status File::Seek(std::int64_t offset) {
  if (::lseek(AsFd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(SystemError("seek", path_, errno));
  }
  return {};
}

support::Result<std::int64_t> File::Size() const {
  struct stat st {};
  if (::fstat(AsFd(handle_), &st) != 0) return std::unexpected(SystemError("stat", path_, errno));
  return static_cast<std::int64_t>(st.st_size);
}

bool File::IsAt(const std::string& path) const {
  struct stat mine {
  }, named{};
  // An inode number is unique only within its device, so both must match. stat follows links, so a
  // link to the file counts as its path.
  return IsOpen() && ::fstat(AsFd(handle_), &mine) == 0 && ::stat(path.c_str(), &named) == 0 &&
         mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

}  // namespace platform
