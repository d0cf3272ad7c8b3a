#pragma once
// Paths the programs build everything else from.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.h"

namespace platform {

/// Full path of the running executable.
support::Result<std::string> ExecutablePath();

/// Absolute form of a path, resolved against the current folder and cleaned.
std::string Absolute(const std::string& path);

/// The folder part of a path: everything before its last separator.
std::string DirOf(const std::string& path);

/// Last element of a path.
std::string BaseOf(const std::string& path);

/// A path of ours (UTF-8) as the standard library's path. A plain string
/// would be read in the ANSI code page on Windows and garble every folder
/// name outside it (测试目录).
inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// The standard library's path back as UTF-8.
inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace platform
