#include "core/cmd/service/definitions.h"

#include <algorithm>
#include <filesystem>

#include "core/global/global.h"
#include "core/pkg/worker/registry.h"

namespace service {
namespace fs = std::filesystem;

std::string DefinitionPath(const std::string& name) { return global::BasePath() + "/data/" + name + ".yaml"; }

// A name never leads out of the data folder.
bool ValidName(const std::string& name) {
  return name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

worker::Config WorkerConfig(const types::Config& def) {
  worker::Config cfg;
  cfg.PidFile = global::BasePath() + "/pid/" + def.Name + ".pid";
  cfg.Name = def.Name;
  cfg.Dir = def.Dir;
  cfg.Binary = def.Binary;
  cfg.Env = def.Env;
  cfg.Args = def.Args;
  cfg.LogFile = def.LogFile;
  cfg.LogConsole = false;
  cfg.Enable = def.Enable;
  cfg.Retry = 0;
  return cfg;
}

support::Result<std::shared_ptr<worker::Service>> BuildWorker(const types::Config& def) {
  return worker::NewWorker(WorkerConfig(def));
}

namespace {

// Returns false when the walk must end.
bool Visit(const fs::path& path, bool isDir, logger::Logger& log, std::vector<std::thread>& starters) {
  std::string name = path.filename().string();
  if (isDir) {
    log.Info(name + " is dir, skip");
    return true;
  }
  if (!name.ends_with(".yaml")) {
    log.Info(name + " ext not .yaml, skip");
    return true;
  }
  auto def = types::LoadConfig(path.string());
  if (!def) {
    log.Info("load config fail", {logger::String("path", path.string()), logger::Err(def.error())});
    return true;
  }
  // Two definitions of one name in different folders: the first walked
  // wins; the later one is never started, since nothing could stop it.
  if (worker::Get(def->Name)) {
    log.Warn("definition name already loaded, skip", {logger::String("path", path.string())});
    return true;
  }
  auto w = BuildWorker(*def);
  if (!w) {
    log.Warn("new worker fail", {logger::String("path", path.string()), logger::Err(w.error())});
    return false;
  }
  if (def->Enable) starters.emplace_back([w = *w] { (void)w->Start(); });
  (void)worker::Set(def->Name, *w);
  return true;
}

bool Walk(const fs::path& dir, logger::Logger& log, std::vector<std::thread>& starters) {
  if (!Visit(dir, true, log, starters)) return false;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    std::error_code sec;
    auto st = e.symlink_status(sec);
    if (sec) continue;  // cannot be examined
    // A link to a folder is not entered.
    bool ok = fs::is_directory(st) ? Walk(e.path(), log, starters) : Visit(e.path(), false, log, starters);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void LoadDefinitions(const std::string& dataDir, logger::Logger& log, std::vector<std::thread>& starters) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dataDir, ec))) return;
  Walk(fs::path(dataDir), log, starters);
}

}  // namespace service
