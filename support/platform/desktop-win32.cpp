#include "support/platform/desktop.h"
#include "support/platform/file.h"
#include "support/platform/util-win32.h"

#include <objbase.h>
#include <shellapi.h>

namespace platform {

support::Status OpenOnDesktop(const std::string& path) {
  std::wstring file = win32::Wide(path);
  for (auto& c : file) {
    if (c == L'/') c = L'\\';  // the shell takes a path in its own spelling only
  }
  // The shell's handlers may be COM objects; a thread that has COM set up
  // already keeps it as it is.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ::ShellExecuteExW(&info) != FALSE;
  const DWORD code = opened ? 0 : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!opened) return std::unexpected(win32::SystemError("open", path, code));
  return {};
}

// The user's own temporary folder: what is made in it inherits its access list.
support::Result<std::string> HandOverDir(const std::string&) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return std::unexpected(win32::SystemError("open", "%TEMP%", ::GetLastError()));
  const std::string dir = win32::Utf8(std::wstring_view(temp, n)) + "tarnik-open";
  if (auto made = MakeDirs(dir); !made) return std::unexpected(made.error());
  return dir;
}

}  // namespace platform
