#pragma once
// The one database object of the manager: a single SQLite connection shared by
// every thread, the SQL log, and the row operations the entry objects use.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "tarnik-gui/backend/pkg/orm/orm.h"

struct sqlite3;

namespace orm::sqlite {

class SqlLog;

class Sqlite final : public Interface {
 public:
  /// Opens (creating if needed) the database file; a "file:" path is an SQLite URI.
  /// logLevel names the SQL log level; logPath may be empty (no file); toStdout
  /// copies the SQL log to standard output.
  static support::Result<std::unique_ptr<Sqlite>> NewDB(const std::string& file, const std::string& logLevel,
                                                        const std::string& logPath, bool toStdout,
                                                        std::source_location loc = std::source_location::current());
  ~Sqlite() override;
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  /// Creates missing tables with their indexes; an existing table gains missing
  /// columns and indexes, and is rebuilt (keeping its rows) when a column's
  /// declaration differs. Nothing is dropped.
  support::Status AutoMigrate(const std::vector<Table>& models,
                              std::source_location loc = std::source_location::current()) override;
  support::Result<std::int64_t> Exec(std::string_view sql, const std::vector<Arg>& args,
                                     std::source_location loc = std::source_location::current()) override;
  /// Closes the SQL log file, runs "VACUUM;", closes the connection. Later calls do nothing;
  /// every operation after it fails.
  void Close() override;

  /// The first row (lowest id) whose `column` equals value; nullopt when there is none.
  template <class M>
  support::Result<std::optional<M>> First(std::string_view column, const std::string& value,
                                          std::source_location loc = std::source_location::current());
  /// Every row, highest id first.
  template <class M>
  support::Result<std::vector<M>> ListDesc(std::source_location loc = std::source_location::current());
  /// Inserts the row: BeforeCreate, a zero Version or Tls becomes 1, both times now;
  /// the new id is read back.
  template <class M>
  support::Status Create(M& row, std::source_location loc = std::source_location::current());
  /// Writes every column of the row by its id; updated_at becomes now. A row without id is created.
  template <class M>
  support::Status Save(M& row, std::source_location loc = std::source_location::current());
  /// Deletes the row with the record's id.
  template <class M>
  support::Status Delete(const M& row, std::source_location loc = std::source_location::current());

  /// Runs body inside BEGIN/COMMIT; rolls back when body fails (returning body's error)
  /// or commit fails. Other threads wait until it ends; a nested call uses a savepoint.
  support::Status Transaction(const std::function<support::Status()>& body);

 private:
  enum class Trace { Always, Never, EmptyIsNotFound };
  struct Rows {
    std::vector<std::vector<Value>> rows;
    std::int64_t lastId = 0;
    std::int64_t changes = 0;
  };

  Sqlite(sqlite3* db, std::unique_ptr<SqlLog> log);
  support::Result<Rows> run(std::string_view sql, const std::vector<Arg>& args, const std::source_location& loc,
                            Trace trace = Trace::Always);
  support::Status migrateTable(const Table& table, const std::source_location& loc);
  support::Status rebuildTable(const Table& table, const std::source_location& loc);
  support::Status ensureIndexes(const Table& table, const std::source_location& loc);
  support::Result<bool> exists(std::string_view type, std::string_view table, std::string_view name,
                               const std::source_location& loc);

  std::recursive_mutex mu_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<SqlLog> log_;
  int depth_ = 0;  // how many Transaction calls are open on this connection
};

/// The process-wide database (set by InitPersistence); nullptr before.
Sqlite* DB();
/// Makes db the process-wide database, replacing (and closing) any earlier one.
void SetDB(std::unique_ptr<Sqlite> db);

}  // namespace orm::sqlite

#include "tarnik-gui/backend/pkg/orm/sqlite/records.h"
