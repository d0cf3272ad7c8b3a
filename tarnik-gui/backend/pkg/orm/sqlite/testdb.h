#pragma once
// Helpers for the database tests: a migrated database in the test's folder and
// a second, raw connection to look at the file.

#include <sqlite3.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tarnik-gui/backend/model/model.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"
#include "tests/support/testdir.h"

namespace orm::sqlite::testdb {

/// A time as the records store it: RFC 3339, with at most nine digits of a
/// second and no trailing zero among them.
inline const std::regex kTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d)$)");

inline std::vector<Table> AllTables() {
  return {TableOf<model::Client>(), TableOf<model::Tunnel>(), TableOf<model::P2P>(), TableOf<model::Worker>()};
}

/// A record of kind M with only its key set.
template <class M>
M WithKey(std::string key) {
  M row;
  row.Key = std::move(key);
  return row;
}

/// A raw connection for setting up old tables and reading what was stored.
class Raw {
 public:
  explicit Raw(const std::string& file) { sqlite3_open(file.c_str(), &db_); }
  ~Raw() { sqlite3_close_v2(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  /// Runs statements without results; false with the error on failure.
  bool Run(const std::string& sql) {
    char* err = nullptr;
    const bool ok = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    if (err != nullptr) {
      ADD_FAILURE() << err << " in " << sql;
      sqlite3_free(err);
    }
    return ok;
  }

  /// Every row of a query, each column as text ("NULL" for NULL), joined by '|'.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += '|';
        const auto* text = sqlite3_column_text(stmt, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() ? std::string("<none>") : rows.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

/// A test with its own folder and a database file in it.
class DBTest : public testing_support::TempDirTest {
 protected:
  std::string File() const { return Path("data.db"); }
  std::string LogFile() const { return Path("logs/sql.log"); }

  /// Opens the database with the SQL log at `level`, migrating every table unless told not to.
  std::unique_ptr<Sqlite> Open(const std::string& level = "info", bool migrate = true) {
    auto db = Sqlite::NewDB(File(), level, LogFile(), false);
    if (!db) {
      ADD_FAILURE() << db.error().Text();
      return nullptr;
    }
    if (migrate) {
      auto done = (*db)->AutoMigrate(AllTables());
      EXPECT_TRUE(done.has_value()) << done.error().Text();
    }
    return std::move(*db);
  }
};

}  // namespace orm::sqlite::testdb
