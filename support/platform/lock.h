#pragma once
// One process at a time: a lock on a file that the OS lets go when its holder
// ends, however it ends (a kill included), so no stale lock is ever left.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace platform {

/// A held lock; let go when destroyed or when the process ends.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return handle_ != -1; }

 private:
  friend struct FileLockAccess;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

/// What TryLockFile found.
struct LockOutcome {
  FileLock lock;       // held, or not when another holds it
  std::string holder;  // when another holds it: what it wrote in the file (its note)
};

/// Takes the lock at path, creating the file (readable only by its owner on
/// Linux) and writing `note` into it for whoever finds it held (where there
/// is room: a full disk costs the note, not the lock). Another
/// holder is no error: the outcome's lock is not held and holder says what
/// that one wrote. Errors name the path.
support::Result<LockOutcome> TryLockFile(const std::string& path, std::string_view note);

}  // namespace platform
