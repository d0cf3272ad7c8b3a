#include "support/rotate/tail.h"

#include <algorithm>
#include <optional>
#include <span>

namespace rotate {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

support::Status readAt(platform::File& file, std::int64_t at, std::size_t n, std::string& out) {
  out.resize(n);
  if (auto moved = file.Seek(at); !moved) return moved;
  std::size_t got = 0;
  while (got < n) {
    auto r = file.Read(std::span<char>(out.data() + got, n - got));
    if (!r) return std::unexpected(r.error());
    if (*r == 0) break;
    got += *r;
  }
  out.resize(got);
  return {};
}

// The log opened for reading; nullopt (no error) when it has not been written yet.
support::Result<std::optional<platform::File>> openLog(const std::string& path) {
  auto file = platform::File::OpenRead(path);
  if (file) return std::optional<platform::File>(std::move(*file));
  if (auto st = platform::Stat(path); st && !st->exists) return std::optional<platform::File>();
  return std::unexpected(file.error());
}

void push(std::vector<std::string>& lines, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  lines.emplace_back(line);
}

}  // namespace

support::Result<Lines> LastLines(const std::string& path, std::size_t n, std::int64_t before) {
  auto opened = openLog(path);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return Lines{.exists = false};
  platform::File* file = &**opened;
  auto size = file->Size();
  if (!size) return std::unexpected(size.error());
  const std::int64_t end = before < 0 ? *size : std::min(before, *size);
  Lines out{true, {}, end, end};
  if (n == 0 || end == 0) return out;
  // Read back chunk by chunk, each byte once, until n lines are in hand or
  // the file's start. A line keeps at most its last kMaxLineBytes: the rest
  // is passed over, so memory stays bounded whatever the log holds.
  std::vector<std::string> found;  // newest first
  std::string line;                // the line being read back, its end first in hand
  bool cut = false;
  auto finish = [&](std::int64_t lineStart) {
    if (cut) line.insert(0, kCutMark);
    found.push_back(std::move(line));
    line.clear();
    cut = false;
    out.begin = lineStart;
  };
  std::string chunk;
  std::int64_t pos = end;
  bool last = true;  // the chunk holding the end: its final line end closes the last line
  while (pos > 0 && found.size() < n) {
    const std::int64_t from = std::max<std::int64_t>(0, pos - static_cast<std::int64_t>(kChunk));
    if (auto read = readAt(*file, from, static_cast<std::size_t>(pos - from), chunk); !read) {
      return std::unexpected(read.error());
    }
    std::size_t i = chunk.size();
    if (last && i > 0 && chunk.back() == '\n') --i;
    last = false;
    while (i > 0 && found.size() < n) {
      const auto nl = chunk.rfind('\n', i - 1);
      const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
      std::string_view piece(chunk.data() + begin, i - begin);
      const std::size_t room = kMaxLineBytes - std::min(kMaxLineBytes, line.size());
      if (piece.size() > room) {
        piece.remove_prefix(piece.size() - room);
        cut = true;
      }
      line.insert(0, piece);
      if (nl == std::string::npos) break;
      finish(from + static_cast<std::int64_t>(nl) + 1);
      i = nl;
    }
    pos = from;
  }
  // What is left at the file's start is its first line.
  if (pos == 0 && found.size() < n) finish(0);
  std::reverse(found.begin(), found.end());
  for (auto& l : found) push(out.lines, l);
  return out;
}

support::Result<Lines> LinesAfter(const std::string& path, std::int64_t from, std::size_t limit) {
  auto opened = openLog(path);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return Lines{.exists = false};
  platform::File* file = &**opened;
  auto size = file->Size();
  if (!size) return std::unexpected(size.error());
  if (from < 0 || from > *size) from = 0;
  Lines out{true, {}, from, from};
  std::string text;
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(*size - from, static_cast<std::int64_t>(limit)));
  if (auto read = readAt(*file, from, want, text); !read) return std::unexpected(read.error());
  std::string_view rest(text);
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    push(out.lines, rest.substr(0, nl));
    out.end += static_cast<std::int64_t>(nl + 1);
  }
  // One line longer than the limit is given as far as it goes, rather than never.
  if (out.lines.empty() && want == limit && !rest.empty()) {
    push(out.lines, rest);
    out.end += static_cast<std::int64_t>(rest.size());
  }
  return out;
}

support::Result<std::string> Follower::Read() {
  std::string out;
  char buf[kChunk];
  // At most kMaxRead a call: a log that grows without end (or was replaced by
  // one) is copied out as it is read, never held whole.
  auto drain = [&]() -> support::Status {
    while (out.size() < kMaxRead) {
      auto n = file_.Read(buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return {};
      out.append(buf, *n);
      from_ += static_cast<std::int64_t>(*n);
    }
    return {};
  };
  // Only a plain file can be followed: a pipe has no place to come back to,
  // and a device may never end.
  auto plain = [&]() -> support::Status {
    auto st = platform::Stat(path_);
    if (st && st->exists && !st->regular) return support::Fail("follow " + path_ + ": not a plain file");
    return {};
  };
  if (!file_.IsOpen()) {
    if (auto ok = plain(); !ok) return std::unexpected(ok.error());
    auto opened = platform::File::OpenRead(path_);
    if (!opened) return out;  // not there yet
    file_ = std::move(*opened);
    auto size = file_.Size();
    if (!size) return std::unexpected(size.error());
    if (from_ > *size) from_ = 0;
    if (auto moved = file_.Seek(from_); !moved) return std::unexpected(moved.error());
  }
  if (auto read = drain(); !read) return std::unexpected(read.error());
  if (out.size() >= kMaxRead) return out;  // the rest with the next call
  auto size = file_.Size();
  const bool truncated = size && *size < from_;
  if (truncated || !file_.IsAt(path_)) {
    // Rotated. What was written to the old file between the read above and
    // its move aside is read now: nothing is written to it after the move.
    // The new file is read from its start.
    if (!truncated) {
      if (auto read = drain(); !read) return std::unexpected(read.error());
    }
    file_ = platform::File();
    from_ = 0;
    if (auto ok = plain(); !ok) return std::unexpected(ok.error());
    auto opened = platform::File::OpenRead(path_);
    if (!opened) return out;
    file_ = std::move(*opened);
    if (auto read = drain(); !read) return std::unexpected(read.error());
  }
  return out;
}

}  // namespace rotate
