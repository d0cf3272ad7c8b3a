#include "core/cmd/service/definitions.h"

#include <algorithm>

#include "core/cmd/service/names.h"
#include "core/global/global.h"
#include "core/pkg/worker/registry.h"
#include "support/platform/file.h"
#include "support/platform/paths.h"

namespace service {

std::string DefinitionPath(const std::string& name) { return definition::PathIn(global::BasePath() + "/data", name); }

worker::Config WorkerConfig(const types::Config& loaded) {
  return {.PidFile = global::BasePath() + "/pid/" + loaded.Name + ".pid", .Name = loaded.Name, .Def = loaded.Def};
}

support::Result<std::shared_ptr<worker::Service>> BuildWorker(const types::Config& def) {
  return worker::NewWorker(WorkerConfig(def));
}

namespace {

// One definition that cannot be loaded or become a worker is logged and
// skipped: the others still load.
void visit(const std::string& path, const std::string& name, bool isDir, logger::Logger& log) {
  if (isDir) {
    log.Info(name + " is dir, skip");
    return;
  }
  if (!name.ends_with(definition::kExtension)) {
    log.Info(name + " ext not .yaml, skip");
    return;
  }
  auto def = types::LoadConfig(path);
  if (!def) {
    // Error, not info: the reason may be the system running short of
    // something (descriptors, memory), which the user must get to see.
    log.Error("load config fail", {logger::String("path", path), logger::Err(worker::NamingTheLimit(def.error()))});
    return;
  }
  NameLock hold(def->Name);
  // Two definitions of one name in different folders: the first walked
  // wins; the later one is never started, since nothing could stop it.
  if (worker::Get(def->Name)) {
    log.Warn("definition name already loaded, skip", {logger::String("path", path)});
    return;
  }
  // What an earlier host left running ends now, whether or not the
  // definition is still enabled.
  worker::EndLeftover(WorkerConfig(*def));
  auto w = BuildWorker(*def);
  if (!w) {
    log.Warn("new worker fail", {logger::String("path", path), logger::Err(w.error())});
    return;
  }
  (void)worker::Set(def->Name, *w);
  // Started without the one-second wait: a thousand definitions load in
  // moments, and their programs start side by side on the workers' pool.
  if (def->Def.Enable) (void)(*w)->Launch();
}

void walk(const std::string& dir, logger::Logger& log) {
  visit(dir, platform::BaseOf(dir), true, log);
  // A folder whose contents cannot be listed is visited, not entered.
  auto entries = platform::ListDir(dir);
  if (!entries) return;
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : *entries) {
    // A link to a folder is not entered.
    if (e.dir) {
      walk(dir + "/" + e.name, log);
    } else {
      visit(dir + "/" + e.name, e.name, false, log);
    }
  }
}

}  // namespace

void LoadDefinitions(const std::string& dataDir, logger::Logger& log) {
  auto st = platform::Stat(dataDir);
  if (!st || !st->dir) return;
  walk(dataDir, log);
}

}  // namespace service
