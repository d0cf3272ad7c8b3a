/*
 * Builds and reads back the timestamped names of rotated logs, and compresses such files.
 * OldFileName puts a time between stem and extension; ListOldFiles reverses that for the names in
 * the log's folder, merging a plain file and its gzipped twin into one entry. GzipFile turns the
 * plain form into the gzipped one. No state is shared between calls: the folder itself is the
 * record.
 */
#include "support/rotate/oldfiles.h"

#include "support/localtime.h"
#include "support/platform/file.h"
#include "support/platform/paths.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <zlib.h>

namespace rotate {

namespace {

namespace fs = std::filesystem;

// Must stay in step with what formatTime gives, since a name of any other shape is not listed as
// an old file. Each d stands for one digit; other characters must match exactly.
constexpr std::string_view kTimePattern = "dddd-dd-ddTdd-dd-dd.ddd";

std::string formatTime(Millis when) { return support::LocalMillis(when, 'T', '-'); }

std::optional<Millis> parseTime(std::string_view text) {
  if (text.size() != kTimePattern.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kTimePattern[i] == 'd' ? !digit : text[i] != kTimePattern[i]) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::tm local{};
  local.tm_year = num(0, 4) - 1900;
  local.tm_mon = num(5, 2) - 1;
  local.tm_mday = num(8, 2);
  local.tm_hour = num(11, 2);
  local.tm_min = num(14, 2);
  local.tm_sec = num(17, 2);
  // Lets mktime work out whether summer time applies on that date. A fixed 0 would move times
  // written in summer by the length of the shift.
  local.tm_isdst = -1;
  const std::time_t secs = std::mktime(&local);
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return Millis(std::chrono::milliseconds(static_cast<std::int64_t>(secs) * 1000 + num(20, 3)));
}

bool stripSuffix(std::string_view& s, std::string_view suffix) {
  if (!s.ends_with(suffix)) return false;
  s.remove_suffix(suffix.size());
  return true;
}

}  // namespace

std::string OldFileName(const std::string& filename, Millis when) {
  const fs::path path = platform::FsPath(filename);
  const std::string name =
      platform::Utf8Path(path.stem()) + "-" + formatTime(when) + platform::Utf8Path(path.extension());
  return platform::Utf8Path(path.parent_path() / platform::FsPath(name));
}

std::vector<OldFile> ListOldFiles(const std::string& filename) {
  const fs::path path = platform::FsPath(filename);
  // A bare name such as "core.log" has no parent, so the current folder is listed.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string prefix = platform::Utf8Path(path.stem()) + "-";
  const std::string ext = platform::Utf8Path(path.extension());

  // The folder may hold the logs of thousands of programs: only this log's
  // old files are examined.
  std::map<std::string, OldFile> byName;
  auto names = platform::ListNames(platform::Utf8Path(dir));
  if (!names) return {};
  for (const auto& name : *names) {
    std::string_view rest = name;
    if (!rest.starts_with(prefix)) continue;
    rest.remove_prefix(prefix.size());
    // The longer suffix is tried first because ext may be empty: for a log named "output", the
    // plain test matches everything and would leave ".gz" stuck to the time, which parseTime
    // refuses.
    const bool gz = stripSuffix(rest, ext + ".gz");
    if (!gz && !stripSuffix(rest, ext)) continue;
    const auto when = parseTime(rest);
    if (!when) continue;
    auto st = platform::Stat(platform::Utf8Path(dir / platform::FsPath(name)));
    if (!st || !st->regular) continue;

    // Both forms share the uncompressed name as key, so "x.log" and "x.log.gz" set two flags on
    // one entry and count once towards a backup limit.
    const std::string plainName = gz ? name.substr(0, name.size() - 3) : name;
    OldFile& old = byName[plainName];
    old.path = platform::Utf8Path(path.parent_path() / platform::FsPath(plainName));
    old.time = *when;
    (gz ? old.gz : old.plain) = true;
  }

  std::vector<OldFile> olds;
  for (auto& [name, old] : byName) olds.push_back(std::move(old));
  // File::mill counts the files to keep from the front, so the newest must come first.
  std::sort(olds.begin(), olds.end(), [](const OldFile& a, const OldFile& b) { return a.time > b.time; });
  return olds;
}

// Removes src only after dst is written and closed without error. Every failure after dst is
// created and before that point removes dst and leaves src in place.
support::Status GzipFile(const std::string& src, const std::string& dst) {
  auto in = platform::File::OpenRead(src);
  if (!in) return std::unexpected(in.error());
  auto st = platform::Stat(src);
  if (!st) return std::unexpected(st.error());
  auto out = platform::File::Create(dst, st->mode);
  if (!out) return std::unexpected(out.error());

  // The gzip format (window bits 15 + 16), as gzwrite would produce it.
  z_stream z{};
  if (::deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    (void)out->Close();
    (void)platform::RemoveFile(dst);
    return std::unexpected(support::Error("gzip " + dst + ": cannot start compression"));
  }
  char buf[64 * 1024];
  unsigned char packed[64 * 1024];
  support::Status result;
  for (bool end = false; result && !end;) {
    auto n = in->Read(buf);
    if (!n) {
      result = std::unexpected(n.error());
      break;
    }
    // An empty read marks the end, and that last pass runs with Z_FINISH to write out what deflate
    // still holds and the gzip trailer. An empty src therefore still gives a complete gzip file.
    end = *n == 0;
    z.next_in = reinterpret_cast<Bytef*>(buf);
    z.avail_in = static_cast<uInt>(*n);
    // A completely filled output buffer means deflate may hold more, so it is called again until
    // it leaves room.
    do {
      z.next_out = packed;
      z.avail_out = sizeof packed;
      ::deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      std::string_view chunk(reinterpret_cast<const char*>(packed), sizeof packed - z.avail_out);
      // One Write may take only part of the chunk; the remainder is offered again.
      while (result && !chunk.empty()) {
        auto w = out->Write(chunk);
        if (!w) {
          result = std::unexpected(support::Error("gzip " + dst + ": write failed"));
        } else {
          chunk.remove_prefix(*w);
        }
      }
    } while (result && z.avail_out == 0);
  }
  ::deflateEnd(&z);
  // A write error may show only at close, so src must not be removed before this result is known.
  auto closed = out->Close();
  if (result && !closed) result = std::unexpected(support::Error("gzip " + dst + ": close failed"));
  if (!result) {
    (void)platform::RemoveFile(dst);
    return result;
  }
  (void)in->Close();
  return platform::RemoveFile(src);
}

}  // namespace rotate
