#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "tarnik-gui/backend/model/model.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqllog.h"

namespace orm::sqlite {
namespace {

using support::Fail;

constexpr const char* kClosed = "sql: database is closed";

std::unique_ptr<Sqlite> gOwner;
std::atomic<Sqlite*> gDB{nullptr};

std::string quote(std::string_view name) { return "`" + std::string(name) + "`"; }

template <class M>
const Table& tableOf() {
  static const Table table = TableOf<M>();
  return table;
}

// "`id`,`code`,...": every column the record maps, id first.
template <class M>
std::string selectList() {
  std::string out = "`id`";
  for (const auto& c : tableOf<M>().columns) out += "," + quote(c.name);
  return out;
}

// The values of every column after id, in table order.
template <class M>
std::vector<Arg> values(const M& r) {
  std::vector<Arg> out{{r.base.Code}, {r.base.Version}, {r.base.CreatedAt}, {r.base.UpdatedAt}};
  for (const auto& f : M::Fields()) {
    Arg a;
    a.secret = f.column.secret;
    std::visit([&](auto member) { a.value = r.*member; }, f.member);
    out.push_back(std::move(a));
  }
  return out;
}

std::int64_t asInt(const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

std::string asText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return {};
}

template <class M>
M fromRow(const std::vector<Value>& row) {
  M r;
  r.base.Id = asInt(row[0]);
  r.base.Code = asText(row[1]);
  r.base.Version = asInt(row[2]);
  r.base.CreatedAt = asText(row[3]);
  r.base.UpdatedAt = asText(row[4]);
  std::size_t i = 5;
  for (const auto& f : M::Fields()) {
    const Value& v = row[i++];
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(r.*member)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            r.*member = asInt(v);
          } else {
            r.*member = asText(v);
          }
        },
        f.member);
  }
  return r;
}

// A zero in a column that has a default takes that default, as the mapper does on insert.
template <class M>
void applyDefaults(M& r) {
  if (r.base.Version == 0) r.base.Version = 1;
  for (const auto& f : M::Fields()) {
    if (f.column.defaultValue.empty()) continue;
    if (const auto* member = std::get_if<std::int64_t M::*>(&f.member); member && r.**member == 0) {
      r.**member = std::strtoll(f.column.defaultValue.c_str(), nullptr, 10);
    }
  }
}

Value columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
  }
}

// The database holds the tunnels' keys: only its owner may read it. A new
// file is made 0600 (narrowed by the umask) before SQLite opens it, as SQLite
// would make it 0644; its -wal, -shm and -journal files take the main file's
// mode. A file an older build made readable by others is narrowed at open.
void CreatePrivate(const std::string& file) {
  // "" is a private temporary database, ":memory:" none on disk; a URI names
  // its file some other way and is only narrowed once open.
  if (file.empty() || file == ":memory:" || file.starts_with("file:")) return;
  if (platform::Exists(file)) return;
  (void)platform::WriteFileAtomic(file, "", 0600);  // a failure shows in the open
}

void NarrowToOwner(sqlite3* db) {
  const char* main = sqlite3_db_filename(db, "main");
  if (main == nullptr || *main == '\0') return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)platform::OwnerOnly(std::string(main) + suffix);
}

int bindValue(sqlite3_stmt* stmt, int i, const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return sqlite3_bind_int64(stmt, i, *n);
  if (const auto* s = std::get_if<std::string>(&v)) {
    return sqlite3_bind_text64(stmt, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return sqlite3_bind_null(stmt, i);
}

}  // namespace

Sqlite::Sqlite(sqlite3* db, std::unique_ptr<SqlLog> log) : db_(db), log_(std::move(log)) {}

Sqlite::~Sqlite() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

support::Result<std::unique_ptr<Sqlite>> Sqlite::NewDB(const std::string& file, const std::string& logLevel,
                                                       const std::string& logPath, bool toStdout,
                                                       std::source_location loc) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  CreatePrivate(file);
  if (int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
    std::string error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Fail(std::move(error));
  }
  NarrowToOwner(db);
  auto log = std::make_unique<SqlLog>(ParseLogLevel(logLevel), toStdout, logPath);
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
  std::int64_t count = -1;
  sqlite3_stmt* raw = nullptr;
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
      const auto before = sqlite3_total_changes64(db_);
      const int columns = sqlite3_column_count(stmt.get());
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        auto& row = out.rows.emplace_back();
        for (int i = 0; i < columns; ++i) row.push_back(columnValue(stmt.get(), i));
      }
      if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
      out.changes = sqlite3_total_changes64(db_) - before;
      out.lastId = sqlite3_last_insert_rowid(db_);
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
  log_->CloseFile();
  (void)run("VACUUM;", {}, std::source_location::current());
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

support::Status Sqlite::Transaction(const std::function<support::Status()>& body) {
  std::lock_guard lock(mu_);
  const auto loc = std::source_location::current();
  const bool outer = depth_ == 0;
  const std::string point = "`sp" + std::to_string(depth_ + 1) + "`";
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
  support::Status result = body();
  if (!result) return result;
  auto done = run(outer ? "COMMIT" : "RELEASE " + point, {}, loc, Trace::Never);
  if (!done) return std::unexpected(done.error());
  guard.open = false;
  return {};
}

template <class M>
support::Result<std::optional<M>> Sqlite::First(std::string_view column, const std::string& value,
                                                std::source_location loc) {
  const Table& t = tableOf<M>();
  const Column* c = t.Find(column);
  if (column != "id" && c == nullptr) return Fail("no such column: " + std::string(column));
  const std::string sql = "SELECT " + selectList<M>() + " FROM " + quote(t.name) + " WHERE " + quote(column) +
                          " = ? ORDER BY `id` LIMIT 1";
  auto r = run(sql, {{value, c != nullptr && c->secret}}, loc, Trace::EmptyIsNotFound);
  if (!r) return std::unexpected(r.error());
  if (r->rows.empty()) return std::optional<M>();
  return std::optional<M>(fromRow<M>(r->rows.front()));
}

template <class M>
support::Result<std::vector<M>> Sqlite::ListDesc(std::source_location loc) {
  const std::string sql = "SELECT " + selectList<M>() + " FROM " + quote(tableOf<M>().name) + " ORDER BY `id` desc";
  auto r = run(sql, {}, loc);
  if (!r) return std::unexpected(r.error());
  std::vector<M> out;
  out.reserve(r->rows.size());
  for (const auto& row : r->rows) out.push_back(fromRow<M>(row));
  return out;
}

template <class M>
support::Status Sqlite::Create(M& row, std::source_location loc) {
  if (auto ready = row.BeforeCreate(); !ready) return ready;
  applyDefaults(row);
  row.base.CreatedAt = row.base.UpdatedAt = Now();
  const Table& t = tableOf<M>();
  std::string names, marks;
  for (const auto& c : t.columns) {
    names += (names.empty() ? "" : ",") + quote(c.name);
    marks += marks.empty() ? "?" : ",?";
  }
  const std::string sql = "INSERT INTO " + quote(t.name) + " (" + names + ") VALUES (" + marks + ")";
  std::lock_guard lock(mu_);  // the id read back belongs to this insert
  auto r = run(sql, values(row), loc);
  if (!r) return std::unexpected(r.error());
  row.base.Id = r->lastId;
  return {};
}

template <class M>
support::Status Sqlite::Save(M& row, std::source_location loc) {
  if (row.base.Id == 0) return Create(row, loc);
  row.base.UpdatedAt = Now();
  const Table& t = tableOf<M>();
  std::string sets;
  for (const auto& c : t.columns) sets += (sets.empty() ? "" : ",") + quote(c.name) + "=?";
  auto args = values(row);
  args.push_back({row.base.Id});
  auto r = run("UPDATE " + quote(t.name) + " SET " + sets + " WHERE `id` = ?", args, loc);
  if (!r) return std::unexpected(r.error());
  return {};
}

template <class M>
support::Status Sqlite::Delete(const M& row, std::source_location loc) {
  // Without an id the statement would have no condition; it is refused.
  if (row.base.Id == 0) return Fail("WHERE conditions required");
  auto r = run("DELETE FROM " + quote(tableOf<M>().name) + " WHERE `id` = ?", {{row.base.Id}}, loc);
  if (!r) return std::unexpected(r.error());
  return {};
}

#define TARNIK_ORM_MODEL(M)                                                                                       \
  template support::Result<std::optional<M>> Sqlite::First<M>(std::string_view, const std::string&,              \
                                                              std::source_location);                             \
  template support::Result<std::vector<M>> Sqlite::ListDesc<M>(std::source_location);                             \
  template support::Status Sqlite::Create<M>(M&, std::source_location);                                           \
  template support::Status Sqlite::Save<M>(M&, std::source_location);                                             \
  template support::Status Sqlite::Delete<M>(const M&, std::source_location);
TARNIK_ORM_MODEL(model::Client)
TARNIK_ORM_MODEL(model::Tunnel)
TARNIK_ORM_MODEL(model::P2P)
TARNIK_ORM_MODEL(model::Worker)
#undef TARNIK_ORM_MODEL

Sqlite* DB() { return gDB.load(); }

void SetDB(std::unique_ptr<Sqlite> db) {
  gDB.store(db.get());
  gOwner = std::move(db);
}

}  // namespace orm::sqlite
