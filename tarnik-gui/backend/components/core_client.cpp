#include "tarnik-gui/backend/components/core_client.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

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

support::Status DefinitionFits(const std::string& code, const CoreConfig& def) {
  // core reads a definition as LoadConfig does: at most kMaxFileBytes, then parsed.
  const std::string path = DefinitionPath(code);
  const std::string bytes = definition::Marshal(def);
  if (bytes.size() > definition::kMaxFileBytes) {
    return support::Fail("read " + path + ": larger than " + std::to_string(definition::kMaxFileBytes) + " bytes");
  }
  if (auto back = definition::Unmarshal(bytes); !back) return std::unexpected(back.error());
  return {};
}

support::Status SaveConfig(const std::string& code, const CoreConfig& def) {
  if (auto fits = DefinitionFits(code, def); !fits) return fits;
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

support::Result<std::string> RunCore(const std::vector<std::string>& args, std::chrono::seconds limit) {
  // One pipe for both streams keeps them in the order core wrote them.
  auto pipe = platform::NewPipe();
  if (!pipe) return std::unexpected(pipe.error());
  auto reader = pipe->Reader();
  // A group of its own, so that a run ended for taking too long takes what it started with it.
  auto proc = platform::Start({.dir = CoreDir(), .program = CorePath(), .args = args, .group = true}, &*pipe, &*pipe);
  if (!proc) return std::unexpected(proc.error());
  std::string output;
  std::thread copy([&] {
    char buf[8192];
    for (;;) {
      auto n = reader->Read(buf);
      if (!n || *n == 0) break;
      output.append(buf, *n);
    }
  });
  const bool ended = (*proc)->WaitFor(limit);
  if (!ended) (void)(*proc)->Kill();
  platform::Exit exit = (*proc)->Wait();
  // Whatever core left running may hold the pipe open: the copy ends with what core wrote.
  reader->Finish();
  copy.join();
  if (!ended) {
    std::string verb = "core";
    for (const auto& a : args) verb += " " + a;
    return support::Fail(verb + " did not finish within " + std::to_string(limit.count()) + " s and was ended");
  }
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

namespace {

// `n` bytes at `at`; short when the file is shorter now.
support::Status readAt(platform::File& file, std::int64_t at, std::span<char> buf) {
  if (auto moved = file.Seek(at); !moved) return moved;
  for (std::size_t got = 0; got < buf.size();) {
    auto r = file.Read(buf.subspan(got));
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return support::Fail("the log became shorter while it was read");
    got += *r;
  }
  return {};
}

}  // namespace

// Read back from the end a chunk at a time, so a tail costs what it gives,
// whatever the size of the log or the count asked for.
std::string TailLog(const std::string& code, long long n) {
  if (n <= 0) return "";
  const auto want = static_cast<std::size_t>(std::min(n, kMaxTailLines));
  auto in = platform::File::OpenRead(OutputLogPath(code));
  if (!in) return "";
  auto size = in->Size();
  if (!size) return "";
  constexpr std::size_t kMaxLine = 65535;  // longer lines stop the reading
  std::vector<std::string> found;          // newest first
  std::size_t bytes = 0;
  std::string line;   // the part of a line read back so far
  bool atEnd = true;  // the text after the last line feed: a line only when not empty
  enum class Step { More, Enough, Refused };
  auto take = [&] {
    Step step = Step::More;
    if (line.size() > kMaxLine) {
      step = Step::Refused;
    } else if (!std::exchange(atEnd, false) || !line.empty()) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (bytes + line.size() + 1 > kMaxTailBytes) return Step::Enough;
      bytes += line.size() + 1;
      found.push_back(std::move(line));
      if (found.size() == want) step = Step::Enough;
    }
    line.clear();
    return step;
  };
  // Small first: a card's last line is usually in the log's last few kilobytes.
  std::size_t chunk = 4096;
  std::vector<char> buf;
  Step step = Step::More;
  for (std::int64_t pos = *size; step == Step::More;) {
    if (pos == 0) {
      step = take();  // the log's first line
      break;
    }
    const auto len = static_cast<std::size_t>(std::min<std::int64_t>(pos, static_cast<std::int64_t>(chunk)));
    chunk = std::min<std::size_t>(chunk * 2, 64 << 10);
    pos -= static_cast<std::int64_t>(len);
    buf.resize(len);
    if (!readAt(*in, pos, buf)) return "";
    std::string_view rest(buf.data(), len);
    for (auto nl = rest.rfind('\n'); nl != std::string_view::npos && step == Step::More; nl = rest.rfind('\n')) {
      line.insert(0, rest.substr(nl + 1));
      rest = rest.substr(0, nl);
      step = take();
    }
    if (step == Step::More) {
      line.insert(0, rest);
      if (line.size() > kMaxLine) step = Step::Refused;
    }
  }
  if (step == Step::Refused) return "";
  std::string out;
  out.reserve(bytes);
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (it != found.rbegin()) out += '\n';
    out += *it;
  }
  return out;
}

}  // namespace components
