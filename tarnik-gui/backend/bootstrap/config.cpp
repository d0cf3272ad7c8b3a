// The start-up step that reads data/config.yaml, or writes it with defaults
// when it is missing.

#include <string>
#include <utility>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/configs/config.h"
#include "tarnik-gui/backend/global/global.h"

namespace bootstrap {

support::Status writeConfigFile(const std::string& path);

namespace {

// The file's attributes, or why they cannot be read (a missing file included).
support::Result<platform::FileInfo> statConfig(const std::string& path) {
  auto st = platform::Stat(path);
  if (st && !st->exists) return support::Fail("stat " + path + ": No such file or directory");
  return st;
}

}  // namespace

support::Status writeConfigFile(const std::string& path) {
  // The same run goes on with the defaults, even when the write fails.
  configs::Set(configs::Defaults());
  // Root reads it back and opens the database it names: the owner's alone.
  return platform::WriteFileAtomic(path, configs::Marshal(configs::Get()), 0600);
}

void InitConfig() {
  const std::string path = global::BasePath() + "/data/config.yaml";
  // Made and kept to its owner by InitDataFolder; a missing one shows in the steps below.
  (void)platform::MakeDirs(platform::DirOf(path));

  auto log = global::Log();
  log->Info("init config", {logger::String("path", path)});

  auto st = statConfig(path);
  if (!st) {
    log->Warn("stat config fail", {logger::String("path", path), logger::Err(st.error())});
    if (auto written = writeConfigFile(path); !written) {
      log->Fatal("write config fail", {logger::String("path", path), logger::Err(written.error())});
    }
    log->Info("init config finish", {logger::String("path", path)});
    return;
  }
  if (st->dir) log->Fatal("config is dir", {logger::String("path", path)});

  auto text = platform::ReadFile(path);
  if (!text) log->Fatal("config read fail", {logger::String("path", path), logger::Err(text.error())});

  auto config = configs::Unmarshal(*text);
  if (!config) {
    log->Fatal("config serialize fail", {logger::String("path", path), logger::Err(config.error())});
  }
  configs::Set(std::move(*config));
  log->Info("config load finish", {logger::String("path", path)});
}

}  // namespace bootstrap
