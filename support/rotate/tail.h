#pragma once
// Reading a program's log while it is written and rotated: its last lines,
// the lines after a place in it, and a follower that goes on across
// rotations (the written file is renamed aside and a new one begun).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/platform/file.h"

namespace rotate {

/// Lines of a log and where they lie in it.
struct Lines {
  bool exists = true;              // false: the log has not been written yet (nothing else is set)
  std::vector<std::string> lines;  // without their line ends ("\n" or "\r\n")
  std::int64_t begin = 0;          // offset of the first line's first byte
  std::int64_t end = 0;            // offset just after the last line
};

/// The most of one line LastLines gives: a longer line is given as its last
/// kMaxLineBytes, after kCutMark, in time and memory that do not grow with it.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kCutMark = "[line cut to its last 65536 bytes] ";
/// The most one Follower::Read gives.
inline constexpr std::size_t kMaxRead = 1 << 20;

/// The last n lines before offset `before` (-1: the end of the file, where a
/// last line without its line end counts too). A log not written yet is no
/// error (`exists` false); other errors are the file's own ("read <path>: ...").
support::Result<Lines> LastLines(const std::string& path, std::size_t n, std::int64_t before = -1);

/// The whole lines after offset `from`, at most about `limit` bytes of them; a
/// last line still being written waits for its end. A file now shorter than
/// `from` was begun anew (rotated): it is read from its start.
support::Result<Lines> LinesAfter(const std::string& path, std::int64_t from, std::size_t limit);

/// Follows one log as it grows: each Read gives what was written since the
/// last, across rotations: the rest of the renamed file first, then the new
/// one from its start. A log that does not exist yet is waited for.
class Follower {
 public:
  Follower(std::string path, std::int64_t from) : path_(std::move(path)), from_(from) {}
  /// New bytes, possibly none, at most kMaxRead; an error for what is not a
  /// plain file ("follow <path>: not a plain file").
  support::Result<std::string> Read();

 private:
  std::string path_;
  std::int64_t from_;
  platform::File file_;
};

}  // namespace rotate
