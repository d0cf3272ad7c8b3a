// Start-up step InitDataFolder: everything under data/ is root's alone
// (administrators' on Windows), since definitions, logs and the database hold
// tunnel keys and the manager runs what they name as root; and the temporary
// files of writes that a kill cut short are removed.

#include <chrono>
#include <string>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/global/global.h"

namespace bootstrap {

void InitDataFolder() {
  const std::string data = global::BasePath() + "/data";
  auto log = global::Log();
  // Files an older build left readable are narrowed too. A failure leaves the
  // rest narrowed and is the steps' own to report if it stops them.
  auto keep = [&](const std::string& dir) {
    if (auto kept = platform::MakePrivateDir(dir); !kept) {
      log->Error("keep data folder private fail", {logger::String("path", dir), logger::Err(kept.error())});
    }
  };
  keep(data);
  // The log makes its folder 0755 when it first writes: a missing one is made
  // here (one that exists was narrowed with data/).
  if (!platform::Exists(data + "/logs")) keep(data + "/logs");
  // The folders the manager writes whole files into: its own files, the
  // carried programs and the entries' definitions.
  // The manager is their only writer and has not begun writing: whatever
  // temporary file is there, however young, is a leftover.
  for (const char* folder : {"", "/core", "/core/data", "/tarnik"}) {
    const std::string dir = data + folder;
    if (std::size_t removed = platform::RemoveLeftoverTemps(dir, std::chrono::seconds(0)); removed > 0) {
      log->Info("removed leftover temporary files",
                {logger::String("path", dir), logger::Int("count", static_cast<std::int64_t>(removed))});
    }
  }
}

}  // namespace bootstrap
