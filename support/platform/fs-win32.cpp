#include "support/platform/fs.h"
#include "support/platform/fs-shared.h"
#include "support/platform/random.h"
#include "support/platform/util-win32.h"

#include <sddl.h>

namespace platform {
namespace {

using win32::Handle;
using win32::Wide;

// Writes to a temporary file beside path and renames it over path. A rename
// in the same folder keeps the temporary file's access list.
support::Status writeReplacing(const std::string& path, std::string_view bytes, SECURITY_ATTRIBUTES* security,
                               bool durable = true) {
  auto suffix = RandomToken(6);
  if (!suffix) return std::unexpected(suffix.error());
  std::string temp = detail::TempPathFor(path, *suffix);
  std::wstring wtemp = Wide(temp);

  Handle file(::CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::SystemError("open", path, ::GetLastError()));
  auto fail = [&](std::string_view op, DWORD code) {
    file.Reset();
    ::DeleteFileW(wtemp.c_str());
    return std::unexpected(win32::SystemError(op, path, code));
  };
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file.Get(), bytes.data(), chunk, &n, nullptr)) return fail("write", ::GetLastError());
    bytes.remove_prefix(n);
  }
  if (durable && !::FlushFileBuffers(file.Get())) return fail("sync", ::GetLastError());
  if (!::CloseHandle(file.Release())) return fail("close", ::GetLastError());
  if (!::MoveFileExW(wtemp.c_str(), Wide(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0))) {
    return fail("rename", ::GetLastError());
  }
  return {};
}

}  // namespace

support::Result<std::string> ReadFile(const std::string& path) {
  Handle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(win32::SystemError("open", path, ::GetLastError()));
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buf, sizeof buf, &n, nullptr)) {
      return std::unexpected(win32::SystemError("read", path, ::GetLastError()));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Windows has no mode bits; the file gets its folder's inherited access list.
support::Status WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
  return writeReplacing(path, bytes, nullptr);
}

support::Status WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
  return writeReplacing(path, bytes, nullptr, false);
}

// Protected (P): nothing is inherited from the folder. Full access for the
// local system account (SY) and the Administrators group (BA), nobody else.
support::Status WriteSecretFile(const std::string& path, std::string_view bytes) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &sd,
                                                              nullptr)) {
    return std::unexpected(win32::SystemError("open", path, ::GetLastError()));
  }
  SECURITY_ATTRIBUTES security{sizeof security, sd, FALSE};
  auto written = writeReplacing(path, bytes, &security);
  ::LocalFree(sd);
  return written;
}

}  // namespace platform
