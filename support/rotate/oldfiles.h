#pragma once
// Old files of a rotating log file: their names, finding them, compressing them.

#include <chrono>
#include <string>
#include <vector>

#include "support/error.h"

namespace rotate {

using Millis = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

/// "<dir>/<stem>-YYYY-MM-DDTHH-MM-SS.mmm<ext>" for the log file filename, in local time.
std::string OldFileName(const std::string& filename, Millis when);

/// One old file, counted once whether it exists plain, gzipped, or both.
struct OldFile {
  std::string path;  // the uncompressed name
  Millis time;       // the time in its name
  bool plain = false;
  bool gz = false;
};

/// The old files of filename found beside it, newest first.
std::vector<OldFile> ListOldFiles(const std::string& filename);

/// Writes src gzipped to dst with src's mode, then removes src.
support::Status GzipFile(const std::string& src, const std::string& dst);

}  // namespace rotate
