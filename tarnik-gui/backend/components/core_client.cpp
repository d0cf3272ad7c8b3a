#include "tarnik-gui/backend/components/core_client.h"

#include <deque>
#include <fstream>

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

support::Result<CoreConfig> LoadConfig(const std::string& code) {
  return definition::Load(DefinitionPath(code));
}

support::Status SaveConfig(const std::string& code, const CoreConfig& def) {
  return definition::Save(DefinitionPath(code), def);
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
  std::ifstream in(platform::FsPath(OutputLogPath(code)), std::ios::binary);
  if (!in) return "";
  constexpr std::size_t kMaxLine = 65535;  // longer lines stop the reading
  std::deque<std::string> kept;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) return "";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    kept.push_back(std::move(line));
    if (static_cast<long long>(kept.size()) > n) kept.pop_front();
  }
  if (in.bad()) return "";
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  return out;
}

}  // namespace components
