/*
 * Exercises the database object through its public calls and checks the outcome in the returned
 * records, in the file and in the log. Where the stored form matters, a second connection, Raw,
 * reads the file independently of the code under test. The tests cover the fresh schema, the row
 * operations, nested transactions, use from several threads, and closing. DBTest supplies the
 * paths and the opened database, so a test starts by checking that Open() gave one.
 */
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "tarnik-gui/backend/pkg/orm/sqlite/testdb.h"

namespace orm::sqlite {
namespace {

using testdb::DBTest;
using testdb::Raw;

// The fixed 4 is the version of a random UUID, and 8, 9, a or b its variant.
const std::regex kUUID("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
using testdb::kTime;

// Gives an index in the form schemaOf returns it: client, key and true yield
// "index|idx_client_key|client|CREATE UNIQUE INDEX `idx_client_key` ON `client`(`key`)".
std::string indexRow(const std::string& table, const std::string& column, bool unique) {
  const std::string name = "idx_" + table + "_" + column;
  return "index|" + name + "|" + table + "|CREATE " + (unique ? "UNIQUE " : "") + "INDEX `" + name + "` ON `" + table +
         "`(`" + column + "`)";
}

// Leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings.
// Descending type puts a table before its indexes, as "table" sorts after "index".
std::vector<std::string> schemaOf(const std::string& file) {
  Raw raw(file);
  return raw.Rows(
      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
      "ORDER BY tbl_name, type DESC, name");
}

// The columns every table starts with, left open so that a table's own columns and the closing
// bracket can follow.
const std::string kBase =
    "(`id` integer PRIMARY KEY AUTOINCREMENT,`code` text,`version` integer DEFAULT 1,`created_at` datetime,"
    "`updated_at` datetime,";

TEST_F(DBTest, NewDatabaseHasExactlyTheFourTables) {
  auto db = Open();
  ASSERT_TRUE(db);
  // The tunnel and p2_p tables have the same columns after the base ones.
  const std::string visitor =
      "`name` text,`bind_ip` text,`bind_port` text,`key` text,`address` text,"
      "`tls` integer DEFAULT 1)";
  // Must be in schemaOf's order: by table name, the table first, then its indexes by name. The SQL
  // is compared as exact text, so a change in spacing or column order fails too. The worker has no
  // key column and so no index on one.
  const std::vector<std::string> want{
      "table|client|client|CREATE TABLE `client` " + kBase +
          "`name` text,`key` text,`address` text,"
          "`tls` integer DEFAULT 1)",
      indexRow("client", "code", true),
      indexRow("client", "key", true),
      indexRow("client", "version", false),
      "table|p2_p|p2_p|CREATE TABLE `p2_p` " + kBase + visitor,
      indexRow("p2_p", "code", true),
      indexRow("p2_p", "key", true),
      indexRow("p2_p", "version", false),
      "table|tunnel|tunnel|CREATE TABLE `tunnel` " + kBase + visitor,
      indexRow("tunnel", "code", true),
      indexRow("tunnel", "key", true),
      indexRow("tunnel", "version", false),
      "table|worker|worker|CREATE TABLE `worker` " + kBase +
          "`name` text,`dir` text,`binary` text,"
          "`args` text,`env` text,`check_kind` text,`check_target` text)",
      indexRow("worker", "code", true),
      indexRow("worker", "version", false),
  };
  EXPECT_EQ(schemaOf(File()), want);
  Raw raw(File());
  // WAL mode is stored in the file, so a different connection sees it as well.
  EXPECT_EQ(raw.One("PRAGMA journal_mode"), "wal");

  // A second migration of an up-to-date file changes nothing.
  ASSERT_TRUE(db->AutoMigrate(testdb::AllTables()).has_value());
  EXPECT_EQ(schemaOf(File()), want);
}

TEST_F(DBTest, CreateFillsCodeDefaultsAndTimes) {
  auto db = Open();
  ASSERT_TRUE(db);
  // Code, Version and Tls are left unset, so that Create has to fill them.
  model::Client zero;
  zero.Name = "a";
  zero.Key = "k1";
  ASSERT_TRUE(db->Create(zero).has_value());
  EXPECT_EQ(zero.base.Id, 1);
  EXPECT_TRUE(std::regex_match(zero.base.Code, kUUID)) << zero.base.Code;
  EXPECT_EQ(zero.base.Version, 1);
  EXPECT_EQ(zero.Tls, 1);
  EXPECT_TRUE(std::regex_match(zero.base.CreatedAt, kTime)) << zero.base.CreatedAt;
  EXPECT_EQ(zero.base.CreatedAt, zero.base.UpdatedAt);

  // Values that were given must survive: the code stays "given" and a Tls of 2 is not replaced by
  // the default 1.
  model::Client set;
  set.base.Code = "given";
  set.Key = "k2";
  set.Tls = 2;
  ASSERT_TRUE(db->Create(set).has_value());
  EXPECT_EQ(set.base.Id, 2);

  Raw raw(File());
  // Compares the stored row with the record in memory, and typeof shows that tls was stored as a
  // number.
  EXPECT_EQ(raw.One("SELECT code, version, tls, typeof(tls), created_at FROM client WHERE id = 1"),
            zero.base.Code + "|1|1|integer|" + zero.base.CreatedAt);
  EXPECT_EQ(raw.One("SELECT code, tls FROM client WHERE id = 2"), "given|2");
}

// Keys and codes are unique per table, so one key may be used by a client, a tunnel and a p2_p
// entry at the same time.
TEST_F(DBTest, DuplicateKeyFailsWithinOneKindOnly) {
  auto db = Open();
  ASSERT_TRUE(db);
  auto c = testdb::WithKey<model::Client>("same");
  auto t = testdb::WithKey<model::Tunnel>("same");
  auto p = testdb::WithKey<model::P2P>("same");
  ASSERT_TRUE(db->Create(c).has_value());
  ASSERT_TRUE(db->Create(t).has_value());
  ASSERT_TRUE(db->Create(p).has_value());

  struct Case {
    std::function<support::Status()> create;
    std::string error;
  };
  // The closures run later, in the loop, and read c.base.Code, which Create filled in above. In
  // the last case the key is new and only the code repeats, so the error has to name the code.
  const std::vector<Case> cases{
      {[&] {
         auto r = testdb::WithKey<model::Client>("same");
         return db->Create(r);
       },
       "UNIQUE constraint failed: client.key"},
      {[&] {
         auto r = testdb::WithKey<model::Tunnel>("same");
         return db->Create(r);
       },
       "UNIQUE constraint failed: tunnel.key"},
      {[&] {
         auto r = testdb::WithKey<model::P2P>("same");
         return db->Create(r);
       },
       "UNIQUE constraint failed: p2_p.key"},
      {[&] {
         model::Worker r;
         r.base.Code = c.base.Code;
         return db->Create(r);
       },
       ""},  // another table
      {[&] {
         auto r = testdb::WithKey<model::Client>("other");
         r.base.Code = c.base.Code;
         return db->Create(r);
       },
       "UNIQUE constraint failed: client.code"},
  };
  for (const auto& k : cases) {
    auto done = k.create();
    // A success is turned into "", so that one comparison serves both outcomes.
    EXPECT_EQ(done ? std::string() : done.error().Text(), k.error);
  }
}

TEST_F(DBTest, FirstListSaveDelete) {
  auto db = Open();
  ASSERT_TRUE(db);
  for (const char* name : {"one", "two", "three"}) {
    model::Worker w;
    w.Name = name;
    // The arguments are kept as one text with a line for each; GetArgs below splits it again.
    w.Args = "-x\n-y";
    ASSERT_TRUE(db->Create(w).has_value());
  }
  auto list = db->ListDesc<model::Worker>();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  // The ids are 3, 2, 1 in this order, so the worker inserted last comes first.
  EXPECT_EQ((*list)[0].Name, "three");
  EXPECT_EQ((*list)[2].Name, "one");
  EXPECT_EQ((*list)[2].GetArgs(), (std::vector<std::string>{"-x", "-y"}));

  auto found = db->First<model::Worker>("code", (*list)[1].base.Code);
  ASSERT_TRUE(found.has_value() && found->has_value());
  // The first star opens the result and the second the optional; both were checked above.
  model::Worker w = **found;
  EXPECT_EQ(w.Name, "two");
  EXPECT_EQ(w.base.Version, 1);

  // An empty text has to overwrite the old name, not count as unset. The quote in the folder name
  // shows that values are bound and not pasted into the SQL.
  w.Name = "";
  w.Dir = "/srv/it's";
  ASSERT_TRUE(db->Save(w).has_value());
  auto again = db->First<model::Worker>("code", w.base.Code);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->Name, "");
  EXPECT_EQ((*again)->Dir, "/srv/it's");
  // Save writes created_at too, so the value has to survive the trip through the record.
  EXPECT_EQ((*again)->base.CreatedAt, (*list)[1].base.CreatedAt);
  EXPECT_TRUE(std::regex_match((*again)->base.UpdatedAt, kTime));

  auto missing = db->First<model::Worker>("code", "nope");
  // No match is a success with an empty optional, while the unknown column name below is an error.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(db->First<model::Worker>("name`; DROP TABLE worker; --", "x").has_value());

  ASSERT_TRUE(db->Delete(w).has_value());
  EXPECT_FALSE(db->First<model::Worker>("code", w.base.Code)->has_value());
  EXPECT_EQ(db->ListDesc<model::Worker>()->size(), 2u);
  EXPECT_FALSE(db->Delete(model::Worker{}).has_value());  // no id, no condition
}

TEST_F(DBTest, TransactionCommitsOrRollsBack) {
  auto db = Open();
  ASSERT_TRUE(db);
  // The insert succeeds, but the body then reports a failure, so the row must be gone and the
  // body's own error returned.
  auto failed = db->Transaction([&]() -> support::Status {
    auto t = testdb::WithKey<model::Tunnel>("rolled");
    if (auto done = db->Create(t); !done) return done;
    return support::Fail("write failed");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "write failed");
  EXPECT_FALSE(db->First<model::Tunnel>("key", "rolled")->has_value());

  // A nested failure undoes only its own part.
  auto done = db->Transaction([&]() -> support::Status {
    auto kept = testdb::WithKey<model::Tunnel>("kept");
    if (auto made = db->Create(kept); !made) return made;
    (void)db->Transaction([&]() -> support::Status {
      // Inserted under a savepoint. Its failure is ignored by the outer body, which goes on and
      // commits "kept".
      auto inner = testdb::WithKey<model::Tunnel>("inner");
      (void)db->Create(inner);
      return support::Fail("inner failed");
    });
    return {};
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(db->First<model::Tunnel>("key", "kept")->has_value());
  EXPECT_FALSE(db->First<model::Tunnel>("key", "inner")->has_value());

  // A failing insert inside fails the whole.
  auto dup = db->Transaction([&]() -> support::Status {
    auto first = testdb::WithKey<model::Tunnel>("twice");
    (void)db->Create(first);
    auto second = testdb::WithKey<model::Tunnel>("twice");
    // The constraint error becomes the body's result, so the first insert, which had succeeded, is
    // undone as well.
    return db->Create(second);
  });
  EXPECT_FALSE(dup.has_value());
  EXPECT_FALSE(db->First<model::Tunnel>("key", "twice")->has_value());
}

TEST_F(DBTest, AnyThreadMayUseTheConnection) {
  auto db = Open("");
  ASSERT_TRUE(db);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 25; ++j) {
        auto c = testdb::WithKey<model::Client>(std::to_string(i) + "-" + std::to_string(j));
        // Even rounds insert directly and odd ones inside a transaction, so both kinds of locking
        // compete. The keys run from "0-0" to "3-24" without repeats, so a failure cannot come
        // from the unique index.
        auto done = (j % 2 == 0) ? db->Create(c) : db->Transaction([&] { return db->Create(c); });
        EXPECT_TRUE(done.has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto rows = db->ListDesc<model::Client>();
  ASSERT_TRUE(rows.has_value());
  std::set<std::int64_t> ids;
  for (const auto& r : *rows) ids.insert(r.base.Id);
  // 4 threads with 25 inserts each must leave 100 rows with different ids.
  EXPECT_EQ(ids.size(), 100u);
}

TEST_F(DBTest, CloseVacuumsAndCloses) {
  auto db = Open();
  ASSERT_TRUE(db);
  // One transaction for the whole batch saves 400 separate commits. The rows carry about 1.6 MB of
  // text.
  ASSERT_TRUE(db->Transaction([&]() -> support::Status {
                  for (int i = 0; i < 400; ++i) {
                    model::Worker w;
                    w.Args = std::string(4096, 'x');
                    if (auto done = db->Create(w); !done) return done;
                  }
                  return {};
                }).has_value());
  // Deleting frees pages inside the file but does not shrink it; that takes the VACUUM in Close.
  ASSERT_TRUE(db->Exec("DELETE FROM `worker`", {}).has_value());
  const auto logged = std::filesystem::file_size(LogFile());

  db->Close();
  EXPECT_LT(std::filesystem::file_size(File()), 200u * 1024);  // 400 rows of 4 KB are gone from the file
  // SQLite removes the -wal file when the last connection closes, so its absence shows that none
  // was left open.
  EXPECT_FALSE(std::filesystem::exists(File() + "-wal"));
  EXPECT_EQ(std::filesystem::file_size(LogFile()), logged);  // the log file was closed first
  // The column exists, so First gets as far as run, which finds the null handle.
  auto after = db->First<model::Worker>("code", "x");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().Text(), "sql: database is closed");
  db->Close();  // a second close does nothing
}

TEST_F(DBTest, OpenFailsForAFolderThatIsMissing) {
  // The early creation of the file fails silently in a missing folder, so the error seen here is
  // the one from SQLite's own open.
  auto db = Sqlite::NewDB(Path("missing/data.db"), "info", "", false);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().Text(), "unable to open database file");
}

}  // namespace
}  // namespace orm::sqlite
