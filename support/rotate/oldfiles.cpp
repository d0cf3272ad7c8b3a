#include "support/rotate/oldfiles.h"

#include "support/localtime.h"
#include "support/platform/fd-posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace rotate {

namespace {

namespace fs = std::filesystem;
using platform::Fd;
using support::SystemError;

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
  const fs::path path(filename);
  const std::string name =
      path.stem().string() + "-" + formatTime(when) + path.extension().string();
  return (path.parent_path() / name).string();
}

std::vector<OldFile> ListOldFiles(const std::string& filename) {
  const fs::path path(filename);
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string prefix = path.stem().string() + "-";
  const std::string ext = path.extension().string();

  std::map<std::string, OldFile> byName;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    std::string_view rest = name;
    if (!rest.starts_with(prefix)) continue;
    rest.remove_prefix(prefix.size());
    const bool gz = stripSuffix(rest, ext + ".gz");
    if (!gz && !stripSuffix(rest, ext)) continue;
    const auto when = parseTime(rest);
    if (!when) continue;

    const std::string plainName = gz ? name.substr(0, name.size() - 3) : name;
    OldFile& old = byName[plainName];
    old.path = (path.parent_path() / plainName).string();
    old.time = *when;
    (gz ? old.gz : old.plain) = true;
  }

  std::vector<OldFile> olds;
  for (auto& [name, old] : byName) olds.push_back(std::move(old));
  std::sort(olds.begin(), olds.end(),
            [](const OldFile& a, const OldFile& b) { return a.time > b.time; });
  return olds;
}

support::Status GzipFile(const std::string& src, const std::string& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) return std::unexpected(SystemError("open", src, errno));
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return std::unexpected(SystemError("stat", src, errno));

  const mode_t mode = st.st_mode & 07777;
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (out.Get() < 0) return std::unexpected(SystemError("open", dst, errno));
  (void)::fchmod(out.Get(), mode);

  gzFile gz = ::gzdopen(out.Get(), "wb");
  if (gz == nullptr) {
    ::unlink(dst.c_str());
    return std::unexpected(support::Error("gzip " + dst + ": cannot start compression"));
  }
  out.Release();  // gzclose closes it now

  char buf[64 * 1024];
  support::Status result;
  for (;;) {
    const ssize_t n = ::read(in.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = std::unexpected(SystemError("read", src, errno));
      break;
    }
    if (n == 0) break;
    if (::gzwrite(gz, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
      result = std::unexpected(support::Error("gzip " + dst + ": write failed"));
      break;
    }
  }
  const int closed = ::gzclose(gz);
  if (result && closed != Z_OK) {
    result = std::unexpected(support::Error("gzip " + dst + ": close failed"));
  }
  if (!result) {
    ::unlink(dst.c_str());
    return result;
  }
  if (::unlink(src.c_str()) != 0) return std::unexpected(SystemError("remove", src, errno));
  return {};
}

}  // namespace rotate
