/*
 * Implements the file and folder calls of file.h with the Win32 API. Paths pass through Wide on
 * the way into the system, and listed names through Utf8 on the way out; a failed call's code
 * becomes an error naming the path. A File keeps its HANDLE as an integer from the opener until
 * Close, with -1 for closed. ListNames builds on ListDir, and MakePrivateDir on MakeDirs.
 */
#include "support/platform/file.h"
#include "support/platform/util-win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <utility>
#include <vector>

namespace platform {
namespace {

using win32::SystemError;
using win32::Utf8;
using win32::Wide;

// Readers, and the rotation of another writer, must not be locked out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

support::Result<FileInfo> Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = ::GetLastError();
    if (isMissing(code)) return FileInfo{};
    return std::unexpected(SystemError("stat", path, code));
  }
  FileInfo info;
  info.exists = true;
  info.dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.dir && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  if (auto modified = win32::SystemTime(data.ftLastWriteTime)) info.modified = *modified;
  // The cast comes before the shift, since a 32-bit value cannot be shifted by 32. High 1 and low
  // 5 give 4294967301.
  info.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  return info;
}

support::Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW(Wide(dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(SystemError("open", dir, ::GetLastError()));
  std::vector<DirEntry> out;
  do {
    const std::string name = Utf8(found.cFileName);
    if (name == "." || name == "..") continue;
    const DWORD a = found.dwFileAttributes;
    const bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link or junction to a folder is listed with both flags false, so a recursive walk does not
    // pass through it.
    out.push_back({name, (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link,
                   (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0});
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return out;
}

// The search that lists a folder here tells each entry's kind at no extra cost.
support::Result<std::vector<std::string>> ListNames(const std::string& dir) {
  auto entries = ListDir(dir);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> out;
  for (auto& e : *entries) out.push_back(std::move(e.name));
  return out;
}

bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

support::Status MakeDirs(const std::string& dir) {
  // Past a drive ("C:") or share ("\\server\share") prefix, every separator ends one folder.
  std::size_t start = 0;
  // For "C:\a\b" start is 2 and the search begins at 3, so the first part is "C:\a".
  if (dir.size() >= 2 && dir[1] == ':') start = 2;
  if (dir.size() >= 2 && win32::IsSeparator(dir[0]) && win32::IsSeparator(dir[1])) {
    // For "\\srv\share\a" the first search finds the separator after srv, the second the one after
    // share, and the first part made is "\\srv\share\a". A bare "\\srv\share" has no folder to
    // make.
    start = dir.find_first_of("\\/", 2);
    if (start != std::string::npos) start = dir.find_first_of("\\/", start + 1);
    if (start == std::string::npos) return {};
  }
  for (std::size_t pos = start; pos != std::string::npos;) {
    pos = dir.find_first_of("\\/", pos + 1);
    const std::string part = dir.substr(0, pos);
    // A doubled or trailing separator gives a part ending in one: "C:\a\\b" yields "C:\a\", which
    // names a folder already handled.
    if (part.empty() || win32::IsSeparator(part.back())) continue;
    if (::CreateDirectoryW(Wide(part).c_str(), nullptr)) continue;
    // Read before GetFileAttributesW, which may replace it. A folder that exists fails the create
    // but passes the check below; a plain file of that name is an error.
    DWORD code = ::GetLastError();
    DWORD attrs = ::GetFileAttributesW(Wide(part).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
    return std::unexpected(SystemError("mkdir", part, code));
  }
  return {};
}

support::Status MakePrivateDir(const std::string& dir) {
  if (auto made = MakeDirs(dir); !made) return made;
  // Protected (P): nothing inherited from above. Full access for the local
  // system account (SY) and the Administrators group (BA), inherited by the
  // folders (CI) and files (OI) in it; setting it carries it down to them.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                              &sd, nullptr)) {
    return std::unexpected(SystemError("chmod", dir, ::GetLastError()));
  }
  BOOL present = FALSE, defaulted = FALSE;
  // Will point into sd, so sd is freed only after the list has been set.
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring wide = Wide(dir);
  // This call returns its error code instead of leaving it to GetLastError. The PROTECTED flag
  // cuts the folder off from its parent's entries; owner and group are null because they are not
  // being changed.
  DWORD code = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, dacl, nullptr);
  ::LocalFree(sd);
  if (code != ERROR_SUCCESS) return std::unexpected(SystemError("chmod", dir, code));
  return {};
}

support::Status Rename(const std::string& from, const std::string& to) {
  // Without the flag a file at to would make the call fail. Copying is not asked for, so a move to
  // another volume fails.
  if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(SystemError("rename", from, ::GetLastError()));
  }
  return {};
}

// Access to a file is its folder's access list here; there are no mode bits to narrow.
support::Status OwnerOnly(const std::string&) { return {}; }

support::Status RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Wide(path).c_str())) return std::unexpected(SystemError("remove", path, ::GetLastError()));
  return {};
}

support::Result<File> File::OpenRead(const std::string& path) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(SystemError("open", path, ::GetLastError()));
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

support::Result<File> File::OpenAppend(const std::string& path) {
  // The handle starts at offset 0; Write moves to the end before each write.
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(SystemError("open", path, ::GetLastError()));
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

// No mode bits on Windows: the file takes its folder's access list.
support::Result<File> File::Create(const std::string& path, unsigned /*mode*/) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(SystemError("open", path, ::GetLastError()));
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

support::Result<std::size_t> File::Read(std::span<char> buf) {
  DWORD n = 0;
  // ReadFile counts in 32 bits. With the cut to 1 GiB a larger buffer is only partly filled;
  // without it 4 GiB would become 0 and look like the end of the file.
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(win32::AsHandle(handle_), buf.data(), want, &n, nullptr)) {
    return std::unexpected(SystemError("read", path_, ::GetLastError()));
  }
  return n;
}

// Only one writer holds the file, so moving to its end first is an append.
support::Result<std::size_t> File::Write(std::string_view bytes) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(win32::AsHandle(handle_), zero, nullptr, FILE_END)) {
    return std::unexpected(SystemError("write", path_, ::GetLastError()));
  }
  DWORD n = 0;
  // Of 3 GiB at most 1 GiB goes out in one call; the caller must send the rest.
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  if (!::WriteFile(win32::AsHandle(handle_), bytes.data(), want, &n, nullptr)) {
    return std::unexpected(SystemError("write", path_, ::GetLastError()));
  }
  return n;
}

support::Status File::Sync() {
  if (IsOpen() && !::FlushFileBuffers(win32::AsHandle(handle_)))
    return std::unexpected(SystemError("sync", path_, ::GetLastError()));
  return {};
}

support::Status File::Close() {
  if (!IsOpen()) return {};
  // The handle becomes -1 whatever CloseHandle says, so a later Close or the destructor cannot
  // close a value the system has reused.
  if (!::CloseHandle(win32::AsHandle(std::exchange(handle_, -1))))
    return std::unexpected(SystemError("close", path_, ::GetLastError()));
  return {};
}

bool File::Deleted() const {
  FILE_STANDARD_INFO info{};
  if (!IsOpen() || !::GetFileInformationByHandleEx(win32::AsHandle(handle_), FileStandardInfo, &info, sizeof info))
    return false;
  // A deleted file can stay pending while handles to it are open, so either sign is enough.
  return info.DeletePending || info.NumberOfLinks == 0;
}

support::Status File::Seek(std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  // This matters to Read; Write goes to the end whatever was set here.
  if (!::SetFilePointerEx(win32::AsHandle(handle_), to, nullptr, FILE_BEGIN)) {
    return std::unexpected(SystemError("seek", path_, ::GetLastError()));
  }
  return {};
}

support::Result<std::int64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(win32::AsHandle(handle_), &size))
    return std::unexpected(SystemError("stat", path_, ::GetLastError()));
  return static_cast<std::int64_t>(size.QuadPart);
}

bool File::IsAt(const std::string& path) const {
  BY_HANDLE_FILE_INFORMATION mine{}, named{};
  if (!IsOpen() || !::GetFileInformationByHandle(win32::AsHandle(handle_), &mine)) return false;
  // Access 0 asks only for the file's details, and the backup flag lets path be a folder. other
  // stays open through the comparison, since a file index is sure to hold only while the file is
  // open.
  win32::Handle other(
      ::CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!other || !::GetFileInformationByHandle(other.Get(), &named)) return false;
  // The index is unique only within its volume, so the serial number must match along with both
  // halves of it.
  return mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber && mine.nFileIndexHigh == named.nFileIndexHigh &&
         mine.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace platform
