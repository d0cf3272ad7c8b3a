// Tables left by older builds: the start-up migration brings them in line and keeps their rows.

#include <gtest/gtest.h>

#include <regex>

#include "tarnik-gui/backend/pkg/orm/sqlite/testdb.h"

namespace bootstrap {
// Redeclared here, so the parameter types must stay the same as in the definition: a changed one
// would name another overload and fail at link time.
support::Status autoMigrate(orm::Interface& db, const std::vector<orm::Table>& models);
}

namespace orm::sqlite {
namespace {

using testdb::DBTest;
using testdb::Raw;

using testdb::kTime;

// "name|type|notnull|default|pk" of each column; SQLite reports known types in capitals.
std::vector<std::string> columnsOf(Raw& raw, const std::string& table) {
  // "notnull" is quoted because NOTNULL is an SQLite keyword. A row such as
  // "version|INTEGER|0|1|0" reads as nullable, default 1, not part of the primary key. The table
  // name is pasted into the text, so pass plain literals.
  return raw.Rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')");
}

// The condition on sql leaves out indexes SQLite makes by itself for constraints, which have no
// SQL text. Sorting by name keeps the comparison independent of the order of creation.
std::vector<std::string> indexesOf(Raw& raw, const std::string& table) {
  return raw.Rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '" + table +
                  "' AND sql IS NOT NULL ORDER BY name");
}

// Tests first write an old table through a Raw in its own block, so that it is destroyed before
// the database is opened, then migrate and inspect the file through a second Raw.
class MigrateTest : public DBTest {
 protected:
  // Opens the file as a new start does: migrate, then give rows without version one.
  std::unique_ptr<Sqlite> Start() {
    auto db = Open("info", false);
    if (!db) return nullptr;
    auto done = bootstrap::autoMigrate(*db, testdb::AllTables());
    // EXPECT is used because an ASSERT cannot return from a function with a result. The error text
    // is evaluated when the check fails, so error() is not called on a success.
    EXPECT_TRUE(done.has_value()) << done.error().Text();
    return db;
  }
  // The schema a fresh database gets for the table.
  std::string FreshSql(const std::string& table) {
    {
      // The inner block destroys this connection before the file is read below. It uses its own
      // file, so the database under test is not touched.
      auto fresh = Sqlite::NewDB(Path("fresh.db"), "", "", false);
      EXPECT_TRUE(fresh.has_value() && (*fresh)->AutoMigrate(testdb::AllTables()).has_value());
    }
    Raw raw(Path("fresh.db"));
    return raw.One("SELECT sql FROM sqlite_master WHERE name = '" + table + "'");
  }
};

// The old table differs from the model by the missing version column, which the migration can
// append.
TEST_F(MigrateTest, TableWithoutVersionGainsIt) {
  {
    Raw raw(File());
    raw.Run(
        "CREATE TABLE `client` (`id` integer PRIMARY KEY AUTOINCREMENT,`code` text,`created_at` datetime,"
        "`updated_at` datetime,`name` text,`key` text,`address` text,`tls` integer DEFAULT 1);"
        "INSERT INTO client (code, name, key, tls) VALUES ('c1', 'one', 'k1', 2), ('c2', 'two', 'k2', 1);");
  }
  auto db = Start();
  ASSERT_TRUE(db);
  Raw raw(File());
  // ADD COLUMN puts a new column at the end, so finding version last shows that the table was
  // extended in place. Its default of 1 also fills the two old rows.
  EXPECT_EQ(columnsOf(raw, "client").back(), "version|INTEGER|0|1|0");
  EXPECT_EQ(raw.Rows("SELECT id, code, version, name, tls FROM client ORDER BY id"),
            (std::vector<std::string>{"1|c1|1|one|2", "2|c2|1|two|1"}));
  EXPECT_EQ(indexesOf(raw, "client"),
            (std::vector<std::string>{"idx_client_code", "idx_client_key", "idx_client_version"}));

  auto next = testdb::WithKey<model::Client>("k3");
  ASSERT_TRUE(db->Create(next).has_value());
  EXPECT_EQ(next.base.Id, 3);
}

// Row 4 has no version and row 9 has version 5. The text 'old' in updated_at is a marker that
// shows which of them the migration wrote to.
TEST_F(MigrateTest, NullVersionsBecomeOne) {
  {
    Raw raw(File());
    raw.Run(
        "CREATE TABLE `worker` (`id` integer PRIMARY KEY AUTOINCREMENT,`code` text,`version` integer,"
        "`created_at` datetime,`updated_at` datetime,`name` text,`dir` text,`binary` text,`args` text,"
        "`env` text);"
        "INSERT INTO worker (id, code, version, updated_at, name) VALUES (4, 'w4', NULL, 'old', 'four'),"
        "(9, 'w9', 5, 'old', 'nine');");
  }
  const std::string fresh = FreshSql("worker");
  auto db = Start();
  ASSERT_TRUE(db);
  Raw raw(File());
  // The column's default differed, so the table was rebuilt to the fresh declaration.
  EXPECT_EQ(raw.One("SELECT sql FROM sqlite_master WHERE name = 'worker'"), fresh);
  EXPECT_EQ(raw.Rows("SELECT id, code, version, name FROM worker ORDER BY id"),
            (std::vector<std::string>{"4|w4|1|four", "9|w9|5|nine"}));
  // Filling in the version counts as a change of row 4 and renews its time, while row 9 must keep
  // its marker.
  EXPECT_TRUE(std::regex_match(raw.One("SELECT updated_at FROM worker WHERE id = 4"), kTime));
  EXPECT_EQ(raw.One("SELECT updated_at FROM worker WHERE id = 9"), "old");
}

// Here bind_port is an integer instead of text, tls is text without a default, address is missing,
// and note with its index is unknown to the model. Deleting id 10 leaves the AUTOINCREMENT counter
// at 10 while the highest remaining id is 7.
TEST_F(MigrateTest, ChangedDeclarationIsRebuiltKeepingRowsAndExtras) {
  {
    Raw raw(File());
    raw.Run(
        "CREATE TABLE `tunnel` (`id` integer PRIMARY KEY AUTOINCREMENT,`code` text,"
        "`version` integer DEFAULT 1,`created_at` datetime,`updated_at` datetime,`name` text,"
        "`bind_ip` text,`bind_port` integer,`key` text,`tls` text,`note` text DEFAULT 'n');"
        "CREATE INDEX `idx_tunnel_note` ON `tunnel`(`note`);"
        "INSERT INTO tunnel (id, code, key, bind_port, tls, note) VALUES (3, 't3', 'k3', 8080, '2', 'kept'),"
        "(7, 't7', 'k7', 9090, '1', NULL), (10, 't10', 'k10', 1, '1', NULL);"
        "DELETE FROM tunnel WHERE id = 10;");
  }
  auto db = Start();
  ASSERT_TRUE(db);
  Raw raw(File());
  // The missing address stands in the model's place between key and tls, and the extra note
  // follows the model's columns with its default intact.
  EXPECT_EQ(columnsOf(raw, "tunnel"), (std::vector<std::string>{
                                          "id|INTEGER|0|NULL|1",
                                          "code|TEXT|0|NULL|0",
                                          "version|INTEGER|0|1|0",
                                          "created_at|datetime|0|NULL|0",
                                          "updated_at|datetime|0|NULL|0",
                                          "name|TEXT|0|NULL|0",
                                          "bind_ip|TEXT|0|NULL|0",
                                          "bind_port|TEXT|0|NULL|0",
                                          "key|TEXT|0|NULL|0",
                                          "address|TEXT|0|NULL|0",
                                          "tls|INTEGER|0|1|0",
                                          "note|TEXT|0|'n'|0",
                                      }));
  // typeof shows that the stored value was converted too: the text '2' became the integer 2. Row 7
  // keeps its NULL note, because copying a row must not apply the column's default.
  EXPECT_EQ(raw.Rows("SELECT id, code, key, bind_port, tls, typeof(tls), note FROM tunnel ORDER BY id"),
            (std::vector<std::string>{"3|t3|k3|8080|2|integer|kept", "7|t7|k7|9090|1|integer|NULL"}));
  // Dropping a table drops its indexes, so idx_tunnel_note survives a rebuild only if it is made
  // again.
  EXPECT_EQ(indexesOf(raw, "tunnel"),
            (std::vector<std::string>{"idx_tunnel_code", "idx_tunnel_key", "idx_tunnel_note", "idx_tunnel_version"}));
  // An underscore in LIKE matches any one character, so this finds names that end in "temp" after
  // at least two others. No helper table may remain.
  EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE name LIKE '%__temp'"), "0");

  // Ids are never reused, not even the deleted 10.
  auto next = testdb::WithKey<model::Tunnel>("k11");
  ASSERT_TRUE(db->Create(next).has_value());
  // A counter rebuilt from the highest remaining id, 7, would give 8 here.
  EXPECT_EQ(next.base.Id, 11);
}

// Two rows share a code, so the unique index on it cannot be built and the migration has to fail
// after the table was found incomplete.
TEST_F(MigrateTest, FailedMigrationLeavesTheTableAsItWas) {
  const std::string old =
      "CREATE TABLE `p2_p` (`id` integer PRIMARY KEY AUTOINCREMENT,`code` text,"
      "`created_at` datetime,`updated_at` datetime)";
  {
    Raw raw(File());
    raw.Run(old + "; INSERT INTO p2_p (code) VALUES ('same'), ('same');");
  }
  // Start() expects a migration that succeeds, so this test opens the file and migrates in
  // separate steps.
  auto db = Open("info", false);
  ASSERT_TRUE(db);
  auto done = bootstrap::autoMigrate(*db, testdb::AllTables());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Text(), "UNIQUE constraint failed: p2_p.code");
  Raw raw(File());
  // Adding a column rewrites the stored SQL, so equal text shows that no added column was left
  // behind.
  EXPECT_EQ(raw.One("SELECT sql FROM sqlite_master WHERE name = 'p2_p'"), old);
  EXPECT_EQ(raw.One("SELECT count(*) FROM p2_p"), "2");
}

}  // namespace
}  // namespace orm::sqlite
