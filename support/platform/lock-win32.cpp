#include "support/platform/lock.h"

#include <utility>

#include "support/platform/util-win32.h"

namespace platform {

using win32::AsHandle;
using win32::HandleValue;
using win32::Wide;

struct FileLockAccess {
  static FileLock Make(HANDLE h) { return FileLock(HandleValue(h)); }
};

void FileLock::release() {
  if (handle_ != -1) ::CloseHandle(AsHandle(std::exchange(handle_, -1)));
}

// The lock is the file opened for writing with nobody else let write it; the
// system closes the handle when the process ends.
support::Result<LockOutcome> TryLockFile(const std::string& path, std::string_view note) {
  const std::wstring wide = Wide(path);
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_SHARING_VIOLATION) return std::unexpected(win32::SystemError("open", path, err));
    LockOutcome held;
    HANDLE r = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r != INVALID_HANDLE_VALUE) {
      char buf[256];
      DWORD n = 0;
      if (::ReadFile(r, buf, sizeof buf, &n, nullptr) && n > 0) held.holder.assign(buf, n);
      ::CloseHandle(r);
    }
    return held;
  }
  FileLock lock = FileLockAccess::Make(h);
  // The note only informs whoever finds the lock held: a full disk costs it, not the lock.
  DWORD written = 0;
  if (::SetEndOfFile(h)) (void)::WriteFile(h, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
  LockOutcome mine;
  mine.lock = std::move(lock);
  return mine;
}

}  // namespace platform
