#pragma once
// Whole-file reads and crash-safe whole-file writes, for the small files the
// programs keep (definitions, configuration, cache). Each OS has one
// implementation file beside this header.

#include <cstddef>
#include <chrono>
#include <string>
#include <string_view>

#include "support/error.h"

namespace platform {

/// The whole content of a file. Errors name the path:
/// "open <path>: No such file or directory", "read <path>: Is a directory".
support::Result<std::string> ReadFile(const std::string& path);

/// Replaces the file at path with bytes. The mode is an upper bound, narrowed
/// by the umask as for any file a program creates (0666 under umask 022 gives
/// 0644); no effect where the OS has no mode bits. The bytes go to a temporary
/// file in the same folder, which is flushed to disk and then renamed over
/// path, so a crash leaves either the old file or the new one, never a torn
/// one. The folder must exist; every error names path, and no temporary file
/// stays behind.
support::Status WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode);

/// WriteFileAtomic without the flush to disk: readers and a crash of this
/// program still see the old file or the new one, but a crash of the machine
/// may lose it. For files that mean nothing after a restart of the machine
/// (a running program's pid file), written often.
support::Status WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned mode);

/// WriteFileAtomic for a secret: the file is readable only by the service's
/// account and administrators (mode 0600 on Linux, where the service runs as
/// root; on Windows an explicit access list for SYSTEM and Administrators).
support::Status WriteSecretFile(const std::string& path, std::string_view bytes);

/// Removes what interrupted writes left in dir (their temporary files, which
/// no reader takes for a finished file; never a finished one), when last
/// written at least minAge ago: a younger one may be a live writer's, which
/// renames it in a moment. The count removed.
inline constexpr std::chrono::seconds kLeftoverTempAge{60};
std::size_t RemoveLeftoverTemps(const std::string& dir, std::chrono::seconds minAge = kLeftoverTempAge);

}  // namespace platform
