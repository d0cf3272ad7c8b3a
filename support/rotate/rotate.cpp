#include "support/rotate/rotate.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "support/platform/file.h"
#include "support/platform/paths.h"
#include "support/rotate/oldfiles.h"

namespace rotate {

namespace {

using support::Fail;

constexpr std::int64_t kDefaultMaxBytes = 100 * 1048576LL;

std::string dirOf(const std::string& filename) {
  const auto parent = platform::FsPath(filename).parent_path();
  return parent.empty() ? std::string(".") : platform::Utf8Path(parent);
}

}  // namespace

File::File(Options options) : options_(std::move(options)) {
  if (options_.maxBytes <= 0) options_.maxBytes = kDefaultMaxBytes;
}

File::~File() { (void)Close(); }

support::Result<std::size_t> File::Write(std::string_view bytes) { return WriteChunks(bytes, 0); }

support::Result<std::size_t> File::WriteChunks(std::string_view bytes, std::size_t chunk) {
  std::lock_guard lock(mu_);
  if (chunk == 0 || chunk > bytes.size()) chunk = bytes.size();
  if (static_cast<std::int64_t>(chunk) > options_.maxBytes) {
    char text[128];
    std::snprintf(text, sizeof text, "write length %lld exceeds maximum file size %lld", static_cast<long long>(chunk),
                  static_cast<long long>(options_.maxBytes));
    return Fail(text);
  }

  // The file (or its whole folder) was deleted under us: start it again.
  if (file_.Deleted()) (void)closeLocked();
  if (!file_.IsOpen()) {
    if (auto st = openExistingOrNew(chunk); !st) return std::unexpected(st.error());
  }

  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto rest = bytes.substr(done);
    auto run = fitting(rest, chunk);
    if (run == 0) {
      if (auto st = rotateForSize(); !st) return std::unexpected(st.error());
      // A file that could not be moved aside takes the chunk over its size.
      run = std::max(fitting(rest, chunk), std::min(chunk, rest.size()));
    }
    if (auto st = writeAll(rest.substr(0, run)); !st) return std::unexpected(st.error());
    done += run;
  }
  return done;
}

// The longest start of rest, in whole chunks, that fits in the file as it is.
std::size_t File::fitting(std::string_view rest, std::size_t chunk) const {
  const std::int64_t room = options_.maxBytes - size_;
  if (device_ || static_cast<std::int64_t>(rest.size()) <= room) return rest.size();
  return room > 0 ? static_cast<std::size_t>(room) / chunk * chunk : 0;
}

support::Status File::writeAll(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = file_.Write(bytes.substr(done));
    if (!n) {
      size_ += static_cast<std::int64_t>(done);
      return std::unexpected(n.error());
    }
    done += *n;
  }
  size_ += static_cast<std::int64_t>(done);
  return {};
}

support::Status File::Sync() {
  std::lock_guard lock(mu_);
  return file_.Sync();
}

support::Status File::Close() {
  std::lock_guard lock(mu_);
  return closeLocked();
}

support::Status File::Rotate() {
  std::lock_guard lock(mu_);
  return rotateLocked();
}

support::Status File::closeLocked() { return file_.Close(); }

support::Status File::rotateLocked() {
  if (auto st = closeLocked(); !st) return st;
  if (auto st = openNew(); !st) return st;
  mill();
  return {};
}

// The name cannot always be moved (on Windows another program may hold the
// file without letting it be renamed): then the bytes go on into the file as
// it is, over its size, and the next write that does not fit tries again.
// Losing output is worse than a file that is briefly too large.
support::Status File::rotateForSize() {
  auto rotated = rotateLocked();
  if (rotated || file_.IsOpen()) return rotated;
  auto st = platform::Stat(options_.filename);
  if (!st || !st->exists || !st->regular) return rotated;
  auto file = platform::File::OpenAppend(options_.filename);
  if (!file) return rotated;
  file_ = std::move(*file);
  size_ = st->size;
  return {};
}

support::Status File::openExistingOrNew(std::size_t writeLen) {
  auto st = platform::Stat(options_.filename);
  if (!st) return std::unexpected(st.error());
  if (st->dir) return Fail("open " + options_.filename + ": Is a directory");
  if (st->exists && !st->regular) {
    // A device or pipe: its failure is the caller's to report, as it is never replaced.
    auto file = platform::File::OpenAppend(options_.filename);
    if (!file) return std::unexpected(file.error());
    file_ = std::move(*file);
    device_ = true;
    return {};
  }
  device_ = false;
  mill();
  if (!st->exists) return openNew();
  if (st->size + static_cast<std::int64_t>(writeLen) > options_.maxBytes) {
    return rotateForSize();
  }
  auto file = platform::File::OpenAppend(options_.filename);
  // A link others may have made is refused, never moved aside: whoever made
  // it may make it again. Any other file that cannot be appended to is moved
  // aside rather than losing the log.
  if (!file && file.error() == platform::SharedFolderLinkError(options_.filename)) return std::unexpected(file.error());
  if (!file) return openNew();
  file_ = std::move(*file);
  size_ = st->size;
  return {};
}

support::Status File::openNew() {
  if (auto made = platform::MakeDirs(dirOf(options_.filename)); !made) return made;

  const std::string& name = options_.filename;
  unsigned mode = 0600;
  auto st = platform::Stat(name);
  if (!st) return std::unexpected(st.error());
  if (st->exists) {
    mode = st->mode;
    if (auto moved = platform::Rename(name, backupName()); !moved) return moved;
  }

  // The new file keeps the mode the old one had, whatever the umask.
  auto file = platform::File::Create(name, mode);
  if (!file) return std::unexpected(file.error());
  file_ = std::move(*file);
  size_ = 0;
  return {};
}

std::string File::backupName() {
  using std::chrono::milliseconds;
  auto when = std::chrono::time_point_cast<milliseconds>(std::chrono::system_clock::now());
  if (when <= lastBackup_) when = lastBackup_ + milliseconds(1);
  // Two rotations in one millisecond must not overwrite an old file.
  for (;; when += milliseconds(1)) {
    const std::string name = OldFileName(options_.filename, when);
    if (!platform::Exists(name) && !platform::Exists(name + ".gz")) {
      lastBackup_ = when;
      return name;
    }
  }
}

void File::mill() {
  // A failed prune or compress must not lose the log line being written;
  // the next rotation tries again.
  auto olds = ListOldFiles(options_.filename);
  // In milliseconds, so far-future name times cannot overflow the comparison.
  const Millis cutoff = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) -
                        std::chrono::hours(24) * options_.maxAgeDays;
  std::size_t kept = 0;
  for (const auto& old : olds) {  // newest first
    bool drop = options_.maxBackups > 0 && kept >= static_cast<std::size_t>(options_.maxBackups);
    if (options_.maxAgeDays > 0 && old.time < cutoff) {
      drop = true;
    }
    if (drop) {
      if (old.plain) (void)platform::RemoveFile(old.path);
      if (old.gz) (void)platform::RemoveFile(old.path + ".gz");
      continue;
    }
    ++kept;
    if (options_.compress && old.plain) (void)GzipFile(old.path, old.path + ".gz");
  }
}

}  // namespace rotate
