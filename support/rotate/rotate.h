#pragma once
// A size-rotating log file: when the next write would make the file too large,
// the file is renamed to a timestamped old file and a new one takes its place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/platform/file.h"

namespace rotate {

/// The settings of one rotating log file.
struct Options {
  std::string filename;
  std::int64_t maxBytes = 0;  // largest size of the file; 0 or less means 100 MB
  int maxAgeDays = 0;         // old files older than this are deleted; 0 keeps all
  int maxBackups = 0;         // at most this many old files are kept; 0 keeps all
  bool compress = false;      // old files are gzipped to "<old name>.gz"
};

/// One rotating log file. Safe for concurrent use: each Write lands whole.
/// The file and its folder are created at the first write; an existing file is appended to.
/// Old files are named "<stem>-YYYY-MM-DDTHH-MM-SS.mmm<ext>" in local time.
/// A device or pipe (/dev/null) is written to as it is, never rotated, moved
/// or replaced; opening or writing one never waits.
class File {
 public:
  explicit File(Options options);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  /// Appends bytes, rotating first when they would not fit. A write larger than
  /// the maximum size is refused. Gives the number of bytes written.
  support::Result<std::size_t> Write(std::string_view bytes);
  /// Appends bytes as consecutive chunks of `chunk` bytes (the last may be
  /// shorter), each landing whole in one file: a rotation falls only between
  /// chunks, and chunks that fit go out in one write. A chunk larger than the
  /// maximum size is refused. 0 takes bytes as one chunk.
  support::Result<std::size_t> WriteChunks(std::string_view bytes, std::size_t chunk);
  /// Flushes the open file to disk; nothing to do when none is open.
  support::Status Sync();
  /// Closes the file; the next Write opens it again.
  support::Status Close();
  /// Starts a new file now, whatever the current size.
  support::Status Rotate();

 private:
  support::Status openExistingOrNew(std::size_t writeLen);
  support::Status openNew();
  support::Status rotateLocked();
  support::Status rotateForSize();
  support::Status closeLocked();
  support::Status writeAll(std::string_view bytes);
  std::size_t fitting(std::string_view rest, std::size_t chunk) const;
  std::string backupName();
  void mill();

  Options options_;
  std::mutex mu_;
  platform::File file_;
  std::int64_t size_ = 0;
  bool device_ = false;  // the name is a device or pipe: appended to, never rotated
  // Old-file times only move forward, so names stay in rotation order.
  std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds> lastBackup_{};
};

}  // namespace rotate
