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
  if (n == 0) return out;
  // Read back chunk by chunk until n + 1 line ends are in hand (the one
  // before the first line wanted marks its start) or the file's start.
  std::string tail;
  std::int64_t start = end;
  auto lineEnds = [&] {
    // A last line without its end counts as a line of its own.
    std::size_t count = static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n'));
    if (!tail.empty() && tail.back() != '\n') ++count;
    return count;
  };
  while (start > 0 && lineEnds() <= n) {
    const std::int64_t from = std::max<std::int64_t>(0, start - static_cast<std::int64_t>(kChunk));
    std::string chunk;
    if (auto read = readAt(*file, from, static_cast<std::size_t>(start - from), chunk); !read) {
      return std::unexpected(read.error());
    }
    tail.insert(0, chunk);
    start = from;
  }
  std::string_view text(tail);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> found;
  while (found.size() < n) {
    const auto nl = text.rfind('\n');
    if (nl == std::string_view::npos) {
      // The rest is a whole line only if it starts the file.
      if (start == 0 && !tail.empty()) found.push_back(text);
      break;
    }
    found.push_back(text.substr(nl + 1));
    text = text.substr(0, nl);
  }
  std::reverse(found.begin(), found.end());
  for (auto line : found) push(out.lines, line);
  if (!found.empty()) out.begin = start + (found.front().data() - tail.data());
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
  auto drain = [&]() -> support::Status {
    for (;;) {
      auto n = file_.Read(buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return {};
      out.append(buf, *n);
      from_ += static_cast<std::int64_t>(*n);
    }
  };
  if (!file_.IsOpen()) {
    auto opened = platform::File::OpenRead(path_);
    if (!opened) return out;  // not there yet
    file_ = std::move(*opened);
    auto size = file_.Size();
    if (!size) return std::unexpected(size.error());
    if (from_ > *size) from_ = 0;
    if (auto moved = file_.Seek(from_); !moved) return std::unexpected(moved.error());
  }
  if (auto read = drain(); !read) return std::unexpected(read.error());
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
    auto opened = platform::File::OpenRead(path_);
    if (!opened) return out;
    file_ = std::move(*opened);
    if (auto read = drain(); !read) return std::unexpected(read.error());
  }
  return out;
}

}  // namespace rotate
