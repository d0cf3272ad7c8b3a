#pragma once
// Paths the programs build everything else from.

#include <string>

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

}  // namespace platform
