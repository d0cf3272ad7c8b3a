/*
 * Finds the running program and takes paths apart at either slash, asking Windows in UTF-16 and
 * answering in UTF-8. Absolute and DirOf share one measure of the volume prefix, so neither cuts
 * into a drive or share name.
 */
#include "support/platform/paths.h"
#include "support/platform/util-win32.h"

namespace platform {
namespace {

// Length of "C:" or of a "\\server\share" prefix; 0 for neither.
std::size_t volumeLen(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.size() >= 2 && win32::IsSeparator(path[0]) && win32::IsSeparator(path[1])) {
    // In "\\srv\share\x" the separators after server and share are at 5 and 11, so 11 is returned.
    auto server = path.find_first_of("\\/", 2);
    if (server == std::string::npos) return path.size();
    auto share = path.find_first_of("\\/", server + 1);
    return share == std::string::npos ? path.size() : share;
  }
  return 0;
}

}  // namespace

support::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(win32::SystemError("GetModuleFileName", "", ::GetLastError()));
    // A count equal to the buffer size means the path was cut short, so the buffer doubles.
    if (n < buf.size()) return win32::Utf8(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string Absolute(const std::string& path) {
  std::wstring wide = win32::Wide(path.empty() ? "." : path);
  // This call returns the size with the NUL, the second the length without it; n >= buf.size()
  // there means the path did not fit.
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring buf(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, buf.data(), nullptr);
  if (n == 0 || n >= buf.size()) return path;
  std::string out = win32::Utf8(std::wstring_view(buf.data(), n));
  // "dir\." becomes "dir\"; keep paths without a trailing separator, except a drive's root.
  if (out.size() > volumeLen(out) + 1 && win32::IsSeparator(out.back())) out.pop_back();
  return out;
}

std::string DirOf(const std::string& path) {
  std::size_t vol = volumeLen(path);
  auto sep = path.find_last_of("\\/");
  // "C:a" is relative to the current folder of drive C, so this gives "C:." and not "C:\".
  if (sep == std::string::npos || sep < vol) return vol ? path.substr(0, vol) + "." : ".";
  // The root of a volume keeps its separator: "C:\a" -> "C:\".
  if (sep == vol) return path.substr(0, vol + 1);
  return path.substr(0, sep);
}

// The colon also separates, so "C:a" gives "a".
std::string BaseOf(const std::string& path) {
  auto sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace platform
