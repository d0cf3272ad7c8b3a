/*
 * Runs the SQL of the process over one SQLite connection guarded by a recursive mutex. NewDB opens
 * the file, restricts its mode and applies the connection settings; after that, statements pass
 * through run, which prepares, binds, steps and logs them. Transaction holds the mutex while its
 * body runs, so calls from that thread nest and other threads wait. Close sets the handle to null,
 * and run turns that into an error for later callers. DB and SetDB manage the process-wide
 * instance.
 */
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqllog.h"

namespace orm::sqlite {
namespace {

using support::Fail;

constexpr const char* kClosed = "sql: database is closed";

// gOwner keeps the database alive, and gDB is the same pointer for readers without a lock. SetDB
// must change both.
std::unique_ptr<Sqlite> gOwner;
std::atomic<Sqlite*> gDB{nullptr};

// The database holds the tunnels' keys: only its owner may read it. A new
// file is made 0600 (narrowed by the umask) before SQLite opens it, as SQLite
// would make it 0644; its -wal, -shm and -journal files take the main file's
// mode. A file an older build made readable by others is narrowed at open.
void createPrivate(const std::string& file) {
  // "" is a private temporary database, ":memory:" none on disk; a URI names
  // its file some other way and is only narrowed once open.
  if (file.empty() || file == ":memory:" || file.starts_with("file:")) return;
  // An existing file must be left alone, as writing here would replace the database with an empty
  // one. SQLite takes an empty file for a new database.
  if (platform::Exists(file)) return;
  (void)platform::WriteFileAtomic(file, "", 0600);  // a failure shows in the open
}

// Asks SQLite for the name, so a URI is already resolved to its path. A temporary or in-memory
// database has none. Failures are ignored, since the side files need not exist.
void narrowToOwner(sqlite3* db) {
  const char* main = sqlite3_db_filename(db, "main");
  if (main == nullptr || *main == '\0') return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)platform::OwnerOnly(std::string(main) + suffix);
}

// Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so the argument need
// not outlive the call.
int bindValue(sqlite3_stmt* stmt, int i, const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return sqlite3_bind_int64(stmt, i, *n);
  if (const auto* s = std::get_if<std::string>(&v)) {
    return sqlite3_bind_text64(stmt, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return sqlite3_bind_null(stmt, i);
}

Value columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    default: {
      // The text is fetched before its length, because the fetch may convert the value and change
      // the byte count. Floats and blobs arrive here too, so 1.5 is returned as "1.5".
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
}

}  // namespace

Sqlite::Sqlite(sqlite3* db, std::unique_ptr<SqlLog> log) : db_(db), log_(std::move(log)) {}

// Closes without the VACUUM that Close runs. After Close the handle is null and nothing is left to
// do.
Sqlite::~Sqlite() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

support::Result<std::unique_ptr<Sqlite>> Sqlite::NewDB(const std::string& file, const std::string& logLevel,
                                                       const std::string& logPath, bool toStdout,
                                                       std::source_location loc) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  createPrivate(file);
  // A failed open can still return a handle, which holds the message and has to be closed. Without
  // one, the text comes from the code, and closing null does nothing.
  if (int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    std::string error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Fail(std::move(error));
  }
  narrowToOwner(db);
  auto log = std::make_unique<SqlLog>(ParseLogLevel(logLevel), toStdout, logPath);
  // The constructor is private, so make_unique cannot be used. From here on the object closes the
  // connection.
  std::unique_ptr<Sqlite> out(new Sqlite(db, std::move(log)));
  // Connection settings whose failure is not worth stopping for.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA busy_timeout=10000"}) {
    (void)out->run(pragma, {}, loc);
  }
  return out;
}

support::Result<Sqlite::Rows> Sqlite::run(std::string_view sql, const std::vector<Arg>& args,
                                          const std::source_location& loc, Trace trace) {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return Fail(kClosed);
  const auto start = std::chrono::steady_clock::now();
  Rows out;
  std::string error;
  // Stays -1 in the log when the statement could not be prepared or bound.
  std::int64_t count = -1;
  sqlite3_stmt* raw = nullptr;
  // Compiles the first statement of the text and ignores what follows it, so pass one statement
  // per call. Text without a statement gives a null handle and an empty success.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
  } else if (stmt) {
    for (std::size_t i = 0; i < args.size() && rc == SQLITE_OK; ++i) {
      rc = bindValue(stmt.get(), static_cast<int>(i + 1), args[i].value);
    }
    if (rc != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
    } else {
      // The difference of totals is 0 for statements that change no rows, such as BEGIN, where
      // sqlite3_changes would still report the statement before.
      const auto before = sqlite3_total_changes64(db_);
      const int columns = sqlite3_column_count(stmt.get());
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        auto& row = out.rows.emplace_back();
        for (int i = 0; i < columns; ++i) row.push_back(columnValue(stmt.get(), i));
      }
      if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
      out.changes = sqlite3_total_changes64(db_) - before;
      // This is the connection's last insert, so it has a meaning only when this statement was an
      // INSERT.
      out.lastId = sqlite3_last_insert_rowid(db_);
      // A statement with result columns counts the rows returned, others the rows changed: a
      // SELECT of 3 rows logs 3.
      count = columns > 0 ? static_cast<std::int64_t>(out.rows.size()) : out.changes;
    }
  }
  stmt.reset();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (trace == Trace::EmptyIsNotFound && error.empty() && out.rows.empty()) {
    log_->Trace(loc, elapsed, count, sql, args, "record not found");
  } else if (trace != Trace::Never) {
    log_->Trace(loc, elapsed, count, sql, args, error);
  }
  if (!error.empty()) return Fail(std::move(error));
  return out;
}

support::Result<std::int64_t> Sqlite::Exec(std::string_view sql, const std::vector<Arg>& args,
                                           std::source_location loc) {
  auto r = run(sql, args, loc);
  if (!r) return std::unexpected(r.error());
  return r->changes;
}

void Sqlite::Close() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return;
  // Closed before the VACUUM, so that statement does not reach the log file.
  log_->CloseFile();
  (void)run("VACUUM;", {}, std::source_location::current());
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

support::Status Sqlite::Transaction(const std::function<support::Status()>& body) {
  std::lock_guard lock(mu_);
  const auto loc = std::source_location::current();
  const bool outer = depth_ == 0;
  // The name follows the depth: the first nested call finds depth_ at 1 and uses `sp2`.
  const std::string point = "`sp" + std::to_string(depth_ + 1) + "`";
  // A failed start returns before depth_ is raised and before the guard exists, so there is
  // nothing to undo.
  if (auto begun = run(outer ? "BEGIN" : "SAVEPOINT " + point, {}, loc, Trace::Never); !begun) {
    return std::unexpected(begun.error());
  }
  ++depth_;
  // Undoes the transaction on every way out that does not commit, a throwing body included.
  struct Guard {
    Sqlite* self;
    bool outer;
    const std::string& point;
    bool open = true;
    ~Guard() {
      --self->depth_;
      if (!open) return;
      const auto here = std::source_location::current();
      if (outer) {
        (void)self->run("ROLLBACK", {}, here, Trace::Never);
      } else {
        (void)self->run("ROLLBACK TO " + point, {}, here, Trace::Never);
        (void)self->run("RELEASE " + point, {}, here, Trace::Never);
      }
    }
  } guard{this, outer, point};
  // The mutex is held throughout, so the body must not wait for another thread that uses this
  // database.
  support::Status result = body();
  if (!result) return result;
  auto done = run(outer ? "COMMIT" : "RELEASE " + point, {}, loc, Trace::Never);
  if (!done) return std::unexpected(done.error());
  // Set after the commit succeeded. A COMMIT that fails can leave the transaction open, and the
  // guard then rolls it back.
  guard.open = false;
  return {};
}

Sqlite* DB() { return gDB.load(); }

void SetDB(std::unique_ptr<Sqlite> db) {
  // The new pointer is published before the assignment below destroys the earlier database. No
  // thread may still be using a pointer it got from DB() before.
  gDB.store(db.get());
  gOwner = std::move(db);
}

}  // namespace orm::sqlite
