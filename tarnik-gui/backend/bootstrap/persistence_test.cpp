// The start-up step against a real file under a test's own base path.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/bootstrap/hooks.h"
#include "tarnik-gui/backend/configs/config.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/testdb.h"

namespace bootstrap {
namespace {

using orm::sqlite::testdb::Raw;

// Runs InitPersistence against a real file below a temporary base path, with the database,
// configuration and log that the whole process shares. The data folder must exist first, because
// opening a file in a folder that isn't there fails, which the second test relies on.
class PersistenceTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    global::SetBasePath(dir_.string());
    std::filesystem::create_directories(Path("data"));
  }
  void TearDown() override {
    // The database and the log outlive the fixture object, so both are dropped here; otherwise the
    // next test would start with this one's.
    orm::sqlite::SetDB(nullptr);
    global::SetLog(nullptr);
    TempDirTest::TearDown();
  }
  void Configure(const std::string& file, const std::string& level) {
    configs::Config config;
    config.sqlite.File = file;
    config.sqlite.LogLevel = level;
    configs::Set(config);
  }
};

TEST_F(PersistenceTest, OpensMigratesAndClosesAtRelease) {
  Configure(Path("data/data.db"), "info");
  InitPersistence();
  ASSERT_NE(orm::sqlite::DB(), nullptr);
  {
    // A second connection reads the tables from the file itself, so the check doesn't depend on
    // the handle under test.
    Raw raw(Path("data/data.db"));
    EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY name"),
              (std::vector<std::string>{"client", "p2_p", "tunnel", "worker"}));
  }
  EXPECT_TRUE(std::filesystem::exists(Path("data/logs/sql.log")));

  // Runs the hook InitPersistence registered. It closes the database but leaves it set, so DB()
  // can still be dereferenced below and the query reports the closed state.
  Release();
  auto after = orm::sqlite::DB()->ListDesc<model::Client>();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().Text(), "sql: database is closed");
}

TEST_F(PersistenceTest, AFileThatCannotBeOpenedEndsTheProcess) {
  Configure(Path("missing/data.db"), "info");
  // The Process log goes to standard error here, where the death test looks.
  logger::Sink sink{logger::Format::Json,
                    [](std::string_view line) -> support::Status {
                      std::fwrite(line.data(), 1, line.size(), stderr);
                      return {};
                    },
                    nullptr};
  global::SetLog(
      std::make_shared<logger::Logger>(logger::Level::Debug, std::vector<logger::Sink>{sink}, [](std::string_view) {}));
  // The statement runs in a child process, whose exit code and standard error are matched; the
  // escaped braces are literal JSON.
  EXPECT_EXIT(InitPersistence(), ::testing::ExitedWithCode(1),
              "\"msg\":\"init persistence fail\",\"config\":\\{\"app\".*\"sqlite\":\\{\"file\":\".*missing/"
              "data.db\",\"log-level\":\"info\"\\}\\},\"error\":\"unable to open database file\"");
}

}  // namespace
}  // namespace bootstrap
