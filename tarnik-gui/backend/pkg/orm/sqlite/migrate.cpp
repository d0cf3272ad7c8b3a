// Bringing the tables of the file in line with the records: create what is
// missing, add missing columns and indexes, rebuild a table whose column
// declarations differ, and never drop anything.

#include <algorithm>
#include <cctype>

#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

namespace orm::sqlite {
namespace {

// A column as PRAGMA table_info reports it.
struct Existing {
  std::string name;
  std::string type;
  // The SQL text after DEFAULT; none when the column declares no default.
  std::optional<std::string> defaultValue;
  bool notNull = false;
  bool primaryKey = false;
};

std::string quote(std::string_view name) { return "`" + std::string(name) + "`"; }

// Ignores case because SQLite reports a type as it was written, so "INTEGER" matches "integer".
// The casts are needed since tolower is undefined for negative char values.
bool sameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string declaration(const Column& c) {
  std::string out = quote(c.name) + " " + c.type;
  // The default goes in as SQL text, giving "`version` integer DEFAULT 1"; a text default must
  // bring its own quotes.
  if (!c.defaultValue.empty()) out += " DEFAULT " + c.defaultValue;
  return out;
}

// An old column the records do not know keeps its own declaration through a rebuild.
std::string declaration(const Existing& e) {
  std::string out = quote(e.name);
  if (!e.type.empty()) out += " " + e.type;
  if (e.notNull) out += " NOT NULL";
  if (e.defaultValue) out += " DEFAULT " + *e.defaultValue;
  return out;
}

// The extras follow the record's columns. AUTOINCREMENT makes SQLite keep the highest id given in
// `sqlite_sequence`, which rebuildTable reads and carries over.
std::string createTable(std::string_view name, const Table& t, const std::vector<Existing>& extras) {
  std::string out = "CREATE TABLE " + quote(name) + " (`id` integer PRIMARY KEY AUTOINCREMENT";
  for (const auto& c : t.columns) out += "," + declaration(c);
  for (const auto& e : extras) out += "," + declaration(e);
  return out + ")";
}

// A record's columns are declared nullable and outside the primary key, so either flag on the old
// column counts as a difference. No default equals an empty one; otherwise the default's text must
// match exactly.
bool sameDeclaration(const Column& c, const Existing& e) {
  return sameText(c.type, e.type) && c.defaultValue == e.defaultValue.value_or("") && !e.notNull && !e.primaryKey;
}

const Existing* find(const std::vector<Existing>& columns, std::string_view name) {
  for (const auto& e : columns) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return {};
}

// The rows of kColumnsQuery.
std::vector<Existing> existing(const std::vector<std::vector<Value>>& rows) {
  std::vector<Existing> out;
  for (const auto& row : rows) {
    // Null is kept apart from text here, because text() would turn both a missing and an empty
    // default into "".
    std::optional<std::string> dflt;
    if (!std::holds_alternative<std::nullptr_t>(row[3])) dflt = text(row[3]);
    out.push_back({text(row[0]), text(row[1]), std::move(dflt), text(row[2]) != "0", text(row[4]) != "0"});
  }
  return out;
}

// existing() reads these columns by position, so the order must change in both places. The
// function form lets the table name be bound as an argument.
constexpr const char* kColumnsQuery = "SELECT `name`,`type`,`notnull`,`dflt_value`,`pk` FROM pragma_table_info(?)";

}  // namespace

support::Status Sqlite::AutoMigrate(const std::vector<Table>& models, std::source_location loc) {
  std::lock_guard lock(mu_);
  for (const auto& t : models) {
    // Each table gets a Transaction call of its own, so a failure ends the loop with the earlier
    // tables already done.
    if (auto done = migrateTable(t, loc); !done) return done;
  }
  return {};
}

support::Result<bool> Sqlite::exists(std::string_view type, std::string_view table, std::string_view name,
                                     const std::source_location& loc) {
  auto r = run("SELECT count(*) FROM `sqlite_master` WHERE `type` = ? AND `tbl_name` = ? AND `name` = ?",
               {{std::string(type)}, {std::string(table)}, {std::string(name)}}, loc);
  if (!r) return std::unexpected(r.error());
  // The count is compared as a Value, so it must be held as an integer for zero to match.
  return !r->rows.empty() && r->rows[0][0] != Value(std::int64_t{0});
}

support::Status Sqlite::ensureIndexes(const Table& t, const std::source_location& loc) {
  for (const auto& c : t.columns) {
    if (c.index == Index::None) continue;
    const std::string name = "idx_" + t.name + "_" + c.name;
    // An index counts as present by its name alone; its kind is not compared.
    auto has = exists("index", t.name, name, loc);
    if (!has) return std::unexpected(has.error());
    if (*has) continue;
    const std::string sql = std::string(c.index == Index::Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                            quote(name) + " ON " + quote(t.name) + "(" + quote(c.name) + ")";
    // Nulls do not clash in a unique index, so a newly added `code` column passes, but repeated
    // values make this fail and end the migration.
    if (auto made = run(sql, {}, loc); !made) return std::unexpected(made.error());
  }
  return {};
}

support::Status Sqlite::migrateTable(const Table& t, const std::source_location& loc) {
  auto has = exists("table", t.name, t.name, loc);
  if (!has) return std::unexpected(has.error());
  return Transaction([&]() -> support::Status {
    if (!*has) {
      if (auto made = run(createTable(t.name, t, {}), {}, loc); !made) return std::unexpected(made.error());
      return ensureIndexes(t, loc);
    }
    auto info = run(kColumnsQuery, {{t.name}}, loc);
    if (!info) return std::unexpected(info.error());
    const std::vector<Existing> old = existing(info->rows);
    const Existing* id = find(old, "id");
    // `id` is not among t.columns, so it is checked apart from the loop below.
    bool differs = id == nullptr || !sameText(id->type, "integer") || !id->primaryKey;
    std::vector<const Column*> missing;
    for (const auto& c : t.columns) {
      const Existing* e = find(old, c.name);
      if (e == nullptr) {
        missing.push_back(&c);
      } else if (!sameDeclaration(c, *e)) {
        differs = true;
      }
    }
    // Comes before the additions because a rebuild declares the missing columns too.
    if (differs) return rebuildTable(t, loc);
    for (const Column* c : missing) {
      // Rows already there take the declared default, so `version` reads 1, and null where there
      // is none.
      auto added = run("ALTER TABLE " + quote(t.name) + " ADD " + declaration(*c), {}, loc);
      if (!added) return std::unexpected(added.error());
    }
    return ensureIndexes(t, loc);
  });
}

// Called inside a transaction. The old table steps aside under a temporary
// name, so the new one is declared under its own name exactly as a fresh file
// declares it; the rows move over and the old table goes.
support::Status Sqlite::rebuildTable(const Table& t, const std::source_location& loc) {
  auto info = run(kColumnsQuery, {{t.name}}, loc);
  if (!info) return std::unexpected(info.error());
  std::vector<Existing> extras;
  std::string common;
  // common lists the old columns, `id` included, so rows keep their ids; columns new to the record
  // are left out and take their defaults. The name must be quoted into common before the entry is
  // moved into extras.
  for (auto& e : existing(info->rows)) {
    common += (common.empty() ? "" : ",") + quote(e.name);
    if (e.name != "id" && t.Find(e.name) == nullptr) extras.push_back(std::move(e));
  }
  // Read before the rename, which would rewrite them to the temporary name.
  auto indexes = run("SELECT `sql` FROM `sqlite_master` WHERE `type` = ? AND `tbl_name` = ? AND `sql` IS NOT NULL",
                     {{std::string("index")}, {t.name}}, loc);
  if (!indexes) return std::unexpected(indexes.error());

  const std::string temp = t.name + "__temp";
  std::vector<std::string> steps{
      "ALTER TABLE " + quote(t.name) + " RENAME TO " + quote(temp),
      createTable(t.name, t, extras),
      "INSERT INTO " + quote(t.name) + " (" + common + ") SELECT " + common + " FROM " + quote(temp),
  };
  for (const auto& sql : steps) {
    if (auto r = run(sql, {}, loc); !r) return std::unexpected(r.error());
  }
  // Ids are never reused: the table continues from the highest number either has given.
  auto seq = run("SELECT max(`seq`) FROM `sqlite_sequence` WHERE `name` IN (?,?)", {{t.name}, {temp}}, loc);
  if (!seq) return std::unexpected(seq.error());
  // Dropping the table also deletes its `sqlite_sequence` row, so the number is read first. It
  // also frees the index names that are created again below.
  if (auto dropped = run("DROP TABLE " + quote(temp), {}, loc); !dropped) return std::unexpected(dropped.error());
  // max gives null when neither table has a number. If the old table had given 9 but its highest
  // row left is 7, the copy sets 7 and this puts back 9, so the next id is 10.
  if (!seq->rows.empty() && !std::holds_alternative<std::nullptr_t>(seq->rows[0][0])) {
    // `sqlite_sequence` does not keep names unique, so the row made by the copy must go before the
    // insert.
    auto cleared = run("DELETE FROM `sqlite_sequence` WHERE `name` = ?", {{t.name}}, loc);
    if (!cleared) return std::unexpected(cleared.error());
    auto set = run("INSERT INTO `sqlite_sequence` (`name`,`seq`) VALUES (?,?)", {{t.name}, {seq->rows[0][0]}}, loc);
    if (!set) return std::unexpected(set.error());
  }
  // The saved statements run before ensureIndexes, which then finds their names and creates only
  // what is still missing.
  for (const auto& row : indexes->rows) {
    if (auto r = run(text(row[0]), {}, loc); !r) return std::unexpected(r.error());
  }
  return ensureIndexes(t, loc);
}

}  // namespace orm::sqlite
