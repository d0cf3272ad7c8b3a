/*
 * Checks the SQL log at two depths. The plain tests call ParseLogLevel and ExplainSQL on tables of
 * cases; the DBTest ones run SqlLog or a whole database in a temporary folder, then read back the
 * log file or captured output and match its text. The database tests close the database before
 * reading, so the records of closing are included too.
 */
#include "tarnik-gui/backend/pkg/orm/sqlite/sqllog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tarnik-gui/backend/pkg/orm/sqlite/testdb.h"

namespace orm::sqlite {
namespace {

using testdb::DBTest;
using testing_support::ReadText;

TEST(SqlLog, LevelNames) {
  struct Case {
    std::string name;
    LogLevel want;
  };
  // Three spellings of each name count; mixed case such as iNfo and longer words such as warning
  // fall through to Silent.
  const std::vector<Case> cases{
      {"info", LogLevel::Info},     {"Info", LogLevel::Info},      {"INFO", LogLevel::Info},
      {"warn", LogLevel::Warn},     {"Warn", LogLevel::Warn},      {"WARN", LogLevel::Warn},
      {"error", LogLevel::Error},   {"Error", LogLevel::Error},    {"ERROR", LogLevel::Error},
      {"", LogLevel::Silent},       {"debug", LogLevel::Silent},   {"iNfo", LogLevel::Silent},
      {"silent", LogLevel::Silent}, {"warning", LogLevel::Silent},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLogLevel(c.name), c.want) << c.name;
}

TEST(SqlLog, ExplainWritesArgumentsIn) {
  struct Case {
    std::string sql;
    std::vector<Arg> args;
    std::string want;
  };
  // The last two cases fix the edges: a ? inside a literal takes no argument, so 1 goes to y, and
  // when the arguments run out the remaining ? stays as written.
  const std::vector<Case> cases{
      {"SELECT 1", {}, "SELECT 1"},
      {"a = ? AND b = ? AND c = ?", {{"it's"}, {std::int64_t{-7}}, {nullptr}}, "a = 'it''s' AND b = -7 AND c = NULL"},
      {"`key` = ?", {{"secret", true}}, "`key` = '***'"},
      {"x = '?' AND y = ?", {{std::int64_t{1}}}, "x = '?' AND y = 1"},
      {"x = ? AND y = ?", {{""}}, "x = '' AND y = ?"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExplainSQL(c.sql, c.args), c.want) << c.sql;
}

// Which records each level writes: failures, slow statements, all others.
TEST_F(DBTest, LevelsChooseTheRecords) {
  struct Case {
    LogLevel level;
    std::string error;
    std::chrono::milliseconds elapsed;
    std::string second;  // "" when nothing is written, "-" for a plain record
  };
  using std::chrono::milliseconds;
  // 2 ms lies under the one-second threshold and 1500 ms over it. The Warn case that is both slow
  // and failed expects boom, which pins down that the error wins over the slow mark.
  const std::vector<Case> cases{
      {LogLevel::Info, "", milliseconds(2), "-"},
      {LogLevel::Info, "boom", milliseconds(2), "boom"},
      {LogLevel::Info, "", milliseconds(1500), "SLOW SQL >= 1s"},
      {LogLevel::Warn, "", milliseconds(2), ""},
      {LogLevel::Warn, "boom", milliseconds(1500), "boom"},
      {LogLevel::Warn, "", milliseconds(1500), "SLOW SQL >= 1s"},
      {LogLevel::Error, "", milliseconds(1500), ""},
      {LogLevel::Error, "boom", milliseconds(2), "boom"},
      {LogLevel::Silent, "boom", milliseconds(1500), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own file, so one case's record cannot show up in the next. Because n
    // grows here, the failure messages below print one more than the number in the file name:
    // case0.log is reported as 1.
    const std::string path = Path("case" + std::to_string(n++) + ".log");
    {
      SqlLog log(c.level, false, path);
      log.Trace(std::source_location::current(), c.elapsed, 3, "SELECT ?", {{std::int64_t{5}}}, c.error);
      log.CloseFile();
    }
    const std::string text = ReadText(path);
    if (c.second.empty()) {
      EXPECT_EQ(text, "") << n;
      continue;
    }
    // The error or slow mark follows the location after one space; a plain record has nothing
    // between the line number and the line break.
    const std::string tail = c.second == "-" ? "" : " " + c.second;
    // regex_match must cover the whole text, so a second record or stray bytes would fail as well.
    // Only the time, folder, line number and duration are left open.
    const std::regex shape("\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+sqllog_test\\.cpp:\\d+" + tail +
                           "\n\\[\\d+\\.\\d{3}ms\\] \\[rows:3\\] SELECT 5\n");
    EXPECT_TRUE(std::regex_match(text, shape)) << n << ": " << text;
  }
}

TEST_F(DBTest, InfoRecordsEveryStatementWithTheKeyMasked) {
  auto db = Open("info");
  ASSERT_TRUE(db);
  auto t = testdb::WithKey<model::Tunnel>("s3cret-key");
  // The quote in the name makes the insert below show doubling and masking in the same statement.
  t.Name = "o'neil";
  t.BindIp = "127.0.0.1";
  t.BindPort = "8080";
  ASSERT_TRUE(db->Create(t).has_value());
  ASSERT_TRUE(db->First<model::Tunnel>("key", "s3cret-key").has_value());
  db->Close();

  const std::string text = ReadText(LogFile());
  EXPECT_EQ(text.find("s3cret-key"), std::string::npos);
  // Code and both times are taken from t after Create, so the pattern expects the values the
  // record holds. The asterisks are escaped because they are operators in a regex.
  const std::regex insert(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+sqllog_test\\.cpp:\\d+\n\\[\\d+\\.\\d{3}ms\\] \\[rows:1\\] "
      "INSERT INTO `tunnel` \\(`code`,`version`,`created_at`,`updated_at`,`name`,`bind_ip`,`bind_port`,`key`,"
      "`address`,`tls`\\) VALUES \\('" +
      t.base.Code + "',1,'" + t.base.CreatedAt + "','" + t.base.UpdatedAt +
      "','o''neil','127.0.0.1','8080','\\*\\*\\*','',1\\)\n");
  // A search is enough here, since the file also holds the statements that opened and migrated the
  // database.
  EXPECT_TRUE(std::regex_search(text, insert)) << text;
  EXPECT_NE(text.find("[rows:1] SELECT `id`,`code`,`version`,`created_at`,`updated_at`,`name`,`bind_ip`,"
                      "`bind_port`,`key`,`address`,`tls` FROM `tunnel` WHERE `key` = '***' ORDER BY `id` LIMIT 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[rows:0] CREATE TABLE `client`"), std::string::npos);
  EXPECT_NE(text.find("[rows:1] PRAGMA journal_mode=WAL"), std::string::npos) << text;
}

// The successful statements must leave no trace, which holds as long as each of them finishes
// within a second; a slower one would add its own record and change the line count.
TEST_F(DBTest, WarnRecordsOnlyFailures) {
  auto db = Open("Warn");
  ASSERT_TRUE(db);
  auto c = testdb::WithKey<model::Client>("dup-key");
  ASSERT_TRUE(db->Create(c).has_value());
  auto again = testdb::WithKey<model::Client>("dup-key");
  ASSERT_FALSE(db->Create(again).has_value());
  // The arrow steps through the outer result, so a miss counts as a successful call with an empty
  // value inside, although the log records it as a failure.
  ASSERT_FALSE(db->First<model::Client>("code", "absent")->has_value());
  db->Close();

  const std::string text = ReadText(LogFile());
  // The failed insert is logged with its arguments, so masking has to hold in failure records too.
  EXPECT_EQ(text.find("dup-key"), std::string::npos);
  const auto lines = testing_support::Lines(text);
  // Two records of three lines each ("\r\n" ends the previous line): the duplicate and the miss.
  ASSERT_EQ(lines.size(), 6u) << text;
  // lines[0] and lines[3] come from the line break that opens each record, so the location and
  // error sit at 1 and 4 and the statement at 2 and 5.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(".*sqllog_test\\.cpp:\\d+ UNIQUE constraint failed: client\\.key")))
      << lines[1];
  EXPECT_TRUE(
      std::regex_match(lines[2], std::regex(R"(\[\d+\.\d{3}ms\] \[rows:0\] INSERT INTO `client` .*'\*\*\*'.*)")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(".*sqllog_test\\.cpp:\\d+ record not found"))) << lines[4];
}

TEST_F(DBTest, OtherLevelsAreSilent) {
  for (const char* level : {"debug", ""}) {
    auto db = Open(level);
    ASSERT_TRUE(db);
    model::Worker w;
    ASSERT_TRUE(db->Create(w).has_value());
    // Here the outer result itself is the failure, as nope is no column of the table; even that
    // must not be logged.
    ASSERT_FALSE(db->First<model::Worker>("nope", "x").has_value());
    db->Close();
    // A log path was given, yet no file may appear: it has to be created by the first write, not
    // by setting up the log. Both levels share this path, so a file left by the first would also
    // fail the second.
    EXPECT_FALSE(std::filesystem::exists(LogFile())) << level;
  }
}

TEST_F(DBTest, StandardOutputGetsTheSameRecords) {
  ::testing::internal::CaptureStdout();
  {
    // NewDB is called directly because the fixture's Open passes false for standard output.
    auto db = Sqlite::NewDB(File(), "info", LogFile(), true);
    ASSERT_TRUE(db.has_value());
    (*db)->Close();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string file = ReadText(LogFile());
  EXPECT_NE(out.find("PRAGMA busy_timeout=10000"), std::string::npos);
  EXPECT_TRUE(out.starts_with(file)) << out;  // the file stops before VACUUM; standard output goes on
  EXPECT_NE(out.find("VACUUM;"), std::string::npos);
}

}  // namespace
}  // namespace orm::sqlite
