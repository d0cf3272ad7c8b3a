// The start-up step that opens the entry database and brings its tables up to date.

#include <string>
#include <vector>

#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/bootstrap/hooks.h"
#include "tarnik-gui/backend/configs/config.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/backend/model/model.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

namespace bootstrap {

/// Migrates every table, then gives rows an older build left without a version
/// the version 1; that second part cannot fail the start.
support::Status autoMigrate(orm::Interface& db, const std::vector<orm::Table>& models) {
  if (auto done = db.AutoMigrate(models); !done) return done;
  for (const auto& t : models) {
    (void)db.Exec("UPDATE `" + t.name + "` SET `version`=?,`updated_at`=? WHERE `version` IS NULL",
                  {{std::int64_t{1}}, {orm::Now()}});
  }
  return {};
}

void InitPersistence() {
  auto log = global::Log();
  const std::string sqlLog = global::BasePath() + "/data/logs/sql.log";
  const auto& config = configs::Get();
  auto db = orm::sqlite::Sqlite::NewDB(config.sqlite.File, config.sqlite.LogLevel, sqlLog, global::Dev());
  if (!db) {
    log->Fatal("init persistence fail", {logger::Any("config", configs::ToJson(config)), logger::Err(db.error())});
  }
  orm::sqlite::SetDB(std::move(*db));
  log->Info("init persistence finish");
  AddReleaseHook([] {
    if (auto* db = orm::sqlite::DB()) db->Close();
  });

  auto migrated = autoMigrate(*orm::sqlite::DB(), {orm::TableOf<model::Client>(), orm::TableOf<model::P2P>(),
                                                   orm::TableOf<model::Tunnel>(), orm::TableOf<model::Worker>()});
  if (!migrated) log->Fatal("init table struct fail", {logger::Err(migrated.error())});
  log->Info("init table struct finish");
}

}  // namespace bootstrap
