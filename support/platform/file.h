#pragma once
// Files held open by the rotating log file, and the few folder operations it
// needs. Each OS has one implementation file beside this header. Errors
// name the path: "open <path>: ...", "rename <path>: ...".

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace platform {

/// What Stat tells about a path.
struct FileInfo {
  bool exists = false;
  bool dir = false;
  bool regular = false;  // a plain file: not a folder, pipe, device or socket
  std::int64_t size = 0;
  unsigned mode = 0;  // permission bits; 0644 (0444 read-only) where the OS has none
  std::chrono::system_clock::time_point modified{};
};

/// The kind, size and mode of what path names, following links. A path that
/// does not exist is no error: exists is false.
support::Result<FileInfo> Stat(const std::string& path);

/// The whole content of a plain file of at most `limit` bytes (links
/// followed). A pipe, device or folder is refused before it is opened, so a
/// definition linked to a FIFO or /dev/zero can neither hang nor flood us.
support::Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit);

/// One entry of a folder.
struct DirEntry {
  std::string name;
  bool dir = false;      // a folder itself; a link to one is not
  bool regular = false;  // a plain file, links followed
};

/// The entries of a folder, "." and ".." left out, in no set order; an entry
/// that cannot be examined is left out. Errors name the folder.
support::Result<std::vector<DirEntry>> ListDir(const std::string& dir);

/// The names of a folder's entries, "." and ".." left out, in no set order,
/// none of them examined: for a caller that looks for a few names among many.
support::Result<std::vector<std::string>> ListNames(const std::string& dir);

/// Whether anything, a dangling link included, exists at path.
bool Exists(const std::string& path);

/// Creates dir and its parents (mode 0755); folders that exist are fine.
support::Status MakeDirs(const std::string& dir);

/// MakeDirs, then keeps dir and all in it to its owner, since it holds keys:
/// on Linux dir and every folder in it become 0700 and every file in it loses
/// the group's and others' rights (the owner's stay, an executable's included;
/// links are not followed); on Windows dir's access list grants only SYSTEM
/// and Administrators, and everything in it inherits that. Errors name the
/// path; what can be narrowed is narrowed all the same.
support::Status MakePrivateDir(const std::string& dir);

/// Renames from to to, replacing a file at to.
support::Status Rename(const std::string& from, const std::string& to);

/// Deletes a file.
support::Status RemoveFile(const std::string& path);

/// Takes the group's and others' rights to a file away; a missing file is no
/// error. Nothing to do where files have no mode bits (Windows).
support::Status OwnerOnly(const std::string& path);

/// Opening for writing never follows a last link in a folder that accounts
/// other than ours may write (its mode lets the group or others write, or
/// another account owns it), the rule the kernel's protected_symlinks keeps
/// for sticky folders: whoever can write the folder could point the link at a
/// file only we may write. Windows has no such links for others to make. The
/// error for such a link: "open <path>: a link in a folder others can write is
/// not followed".
support::Error SharedFolderLinkError(const std::string& path);

/// An open file, closed with its owner. Others may read, rename or delete it meanwhile.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static support::Result<File> OpenRead(const std::string& path);
  /// An existing file, every write going to its end. Never waits: a FIFO
  /// without a reader fails to open, and a write that would wait fails.
  /// Neither this nor Create follows a link SharedFolderLinkError refuses.
  static support::Result<File> OpenAppend(const std::string& path);
  /// A new or emptied file, every write going to its end, with exactly `mode`
  /// (not narrowed by the umask; no effect where the OS has no mode bits).
  static support::Result<File> Create(const std::string& path, unsigned mode);

  bool IsOpen() const { return handle_ != -1; }
  /// Up to buf.size() bytes; 0 at the end of the file.
  support::Result<std::size_t> Read(std::span<char> buf);
  /// Writes some of bytes, at least one; the count written.
  support::Result<std::size_t> Write(std::string_view bytes);
  /// Flushes what was written to the disk.
  support::Status Sync();
  support::Status Close();
  /// The file has been deleted since it was opened (its folder may be gone too).
  bool Deleted() const;
  /// Moves where the next Read starts to `offset` bytes from the beginning.
  support::Status Seek(std::int64_t offset);
  /// The file's size now.
  support::Result<std::int64_t> Size() const;
  /// Whether path still names this open file (a rotated log's path names a new one).
  bool IsAt(const std::string& path) const;

 private:
  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace platform
