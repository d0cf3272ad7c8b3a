#include "tarnik-gui/backend/components/core_client.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "support/platform/file.h"
#include "support/platform/paths.h"
#include "support/platform/process.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/binary/binary.h"

namespace components {

std::string CorePath() { return global::BasePath() + "/data/core/" + binary::CoreFileName(); }
std::string CoreDir() { return global::BasePath() + "/data/core"; }
std::string DefinitionPath(const std::string& code) { return definition::PathIn(CoreDir() + "/data", code); }
std::string OutputLogPath(const std::string& code) { return global::BasePath() + "/data/core/logs/" + code + ".log"; }
std::string TunnelDir() { return global::BasePath() + "/data/tarnik"; }
std::string TunnelPath() { return global::BasePath() + "/data/tarnik/" + binary::TunnelFileName(); }

namespace {

// Listing reads every entry's definition, and parsing a thousand of them is
// most of a list's time: a file whose size and time are what they were when
// it was last read gives the record read then.
struct Cached {
  std::int64_t size = 0;
  std::chrono::system_clock::time_point modified{};
  CoreConfig def;
};
std::mutex gCacheMu;
std::map<std::string, Cached> gCache;

}  // namespace

support::Result<CoreConfig> LoadConfig(const std::string& code) {
  const std::string path = DefinitionPath(code);
  auto st = platform::Stat(path);
  const bool known = st && st->regular;
  if (known) {
    std::lock_guard lock(gCacheMu);
    auto it = gCache.find(path);
    if (it != gCache.end() && it->second.size == st->size && it->second.modified == st->modified) {
      return it->second.def;
    }
  }
  auto def = definition::Load(path);
  std::lock_guard lock(gCacheMu);
  if (def && known) {
    gCache[path] = {st->size, st->modified, *def};
  } else {
    gCache.erase(path);
  }
  return def;
}

support::Status SaveConfig(const std::string& code, const CoreConfig& def) {
  const std::string path = DefinitionPath(code);
  {
    // Our own write may keep the size and land within the file time's tick.
    std::lock_guard lock(gCacheMu);
    gCache.erase(path);
  }
  // core makes its definitions folder when it first runs; an entry may be
  // saved before that, on a fresh install.
  if (const std::string dir = CoreDir() + "/data"; !platform::Exists(dir)) {
    if (auto made = platform::MakePrivateDir(dir); !made) return made;
  }
  return definition::Save(path, def);
}

support::Result<std::string> RunCore(const std::vector<std::string>& args) {
  // One pipe for both streams keeps them in the order core wrote them.
  auto pipe = platform::NewPipe();
  if (!pipe) return std::unexpected(pipe.error());
  auto reader = pipe->Reader();
  auto proc = platform::Start({CoreDir(), CorePath(), args, std::nullopt}, &*pipe, &*pipe);
  if (!proc) return std::unexpected(proc.error());
  std::string output;
  char buf[8192];
  for (;;) {
    auto n = reader->Read(buf);
    if (!n || *n == 0) break;
    output.append(buf, *n);
  }
  platform::Exit exit = (*proc)->Wait();
  if (!exit.Success()) return support::Fail(exit.Text());
  return output;
}

bool Succeeded(const std::string& output) { return output.find("success") != std::string::npos; }

std::string CliResult(const std::string& verb, const std::string& code) {
  auto out = RunCore({"cli", verb, code});
  if (!out) {
    global::Log()->Error("更新内核服务失败", {logger::Err(out.error())});
    return out.error().Text();
  }
  return Succeeded(*out) ? "1" : *out;
}

std::string TailLog(const std::string& code, long long n) {
  auto in = platform::File::OpenRead(OutputLogPath(code));
  if (!in) return "";
  constexpr std::size_t kMaxLine = 65535;  // longer lines stop the reading
  std::deque<std::string> kept;
  auto keep = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    kept.push_back(std::move(line));
    if (static_cast<long long>(kept.size()) > n) kept.pop_front();
  };
  std::string line;
  char buf[65536];
  for (;;) {
    auto got = in->Read(buf);
    if (!got) return "";
    if (*got == 0) break;
    std::string_view chunk(buf, *got);
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
      line.append(chunk.substr(0, nl));
      if (line.size() > kMaxLine) return "";
      keep(std::move(line));
      line.clear();
    }
    line.append(chunk);
    if (line.size() > kMaxLine) return "";
  }
  if (!line.empty()) keep(std::move(line));
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  return out;
}

}  // namespace components
