/*
 * Pins the exact text of the status tables and the widths behind them. The layout tests compare
 * whole tables, so a change to a header, the padding or the order of columns fails them; the name
 * test looks for single cells only. The fixture fixes the time zone before each test, since the
 * tables show times in local time.
 */
#include "core/cmd/cli/table.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform/process.h"

namespace {

using common::WorkerInfo;

// Everything but the name keeps its default, which the tables show as a stopped program without a
// start time.
WorkerInfo named(const std::string& name) {
  WorkerInfo w;
  w.Name = name;
  return w;
}

/// Start times are shown in the local time zone; pin it so the text is fixed.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tzset call has to follow: localtime_r, which the tables use, is not required to notice a
    // changed TZ by itself.
    platform::SetEnv("TZ", "UTC");
    ::tzset();
  }
};

// The running program is listed second but expected first, so the test also covers the sorting.
TEST_F(TableTest, StatusTableTwoWorkers) {
  const std::vector<WorkerInfo> list = {
      named("api.yaml"),
      {.Name = "web.yaml",
       .Pid = "1234",
       .RSS = "12.50MB",
       .VMS = "80.00MB",
       .IsRunning = true,
       .RunTime = 1709647629,
       .Enable = true,
       .ErrMsg = ""},
  };
  // 1709647629 is 2024-03-05 14:07:09 in UTC. That text is 19 characters long, so the UPTIME
  // border has 21 dashes.
  EXPECT_EQ(cli::StatusTable(list),
            "+------+------+---------+---------------------+---------+---------+-----------+-----+\n"
            "| PID  | NAME | STATUS  | UPTIME              | RSS     | VMS     | AUTOSTART | MSG |\n"
            "+------+------+---------+---------------------+---------+---------+-----------+-----+\n"
            "| 1234 | web  | running | 2024-03-05 14:07:09 | 12.50MB | 80.00MB | YES       |     |\n"
            "|      | api  | stop    | -                   |         |         | NO        |     |\n"
            "+------+------+---------+---------------------+---------+---------+-----------+-----+\n");
}

// Each program fills cells the other leaves empty: web has a pid and health but no last exit,
// hence "-" under ENDED, and api the reverse. The CPU figure 7.24 also checks the rounding to one
// decimal.
TEST_F(TableTest, WideStatusTableSaysWhatHappenedToEachProgram) {
  const std::vector<WorkerInfo> list = {
      {.Name = "api.yaml", .Phase = "pausing", .Restarts = 2, .LastExit = "exit status 3", .LastExitAt = 1709647629},
      {.Name = "web.yaml",
       .Pid = "1234",
       .RSS = "12.50MB",
       .IsRunning = true,
       .Phase = "running",
       .CPU = 7.24,
       .Health = "healthy"},
  };
  EXPECT_EQ(cli::WideStatusTable(list),
            "+------+------+---------+---------+----------+------+---------+---------------+---------------------+\n"
            "| NAME | PID  | PHASE   | HEALTH  | RESTARTS | CPU  | RSS     | LAST EXIT     | ENDED               |\n"
            "+------+------+---------+---------+----------+------+---------+---------------+---------------------+\n"
            "| web  | 1234 | running | healthy | 0        | 7.2% | 12.50MB |               | -                   |\n"
            "| api  |      | pausing |         | 2        | 0.0% |         | exit status 3 | 2024-03-05 14:07:09 |\n"
            "+------+------+---------+---------+----------+------+---------+---------------+---------------------+\n");
}

// Without rows the divider and the bottom border meet, and the header texts alone set the widths.
TEST_F(TableTest, StatusTableEmpty) {
  EXPECT_EQ(cli::StatusTable({}),
            "+-----+------+--------+--------+-----+-----+-----------+-----+\n"
            "| PID | NAME | STATUS | UPTIME | RSS | VMS | AUTOSTART | MSG |\n"
            "+-----+------+--------+--------+-----+-----+-----------+-----+\n"
            "+-----+------+--------+--------+-----+-----+-----------+-----+\n");
}

TEST_F(TableTest, StatusTableNameLosesEveryYaml) {
  // One left-to-right pass: removing the inner ".yaml" leaves a new one behind.
  const std::string table = cli::StatusTable({named("x.ya.yamlml"), named("a.yaml.yaml")});
  // Both names share one column, six wide because of "x.yaml", so "a" is followed by five blanks
  // of padding and the one before the bar.
  EXPECT_NE(table.find("| x.yaml |"), std::string::npos) << table;
  EXPECT_NE(table.find("| a      |"), std::string::npos) << table;
}

TEST_F(TableTest, DisplayWidth) {
  struct Case {
    const char* text;
    std::size_t want;
  };
  // The wanted numbers are terminal columns, not bytes: the two Chinese characters take six bytes
  // and four columns, and the combining accent adds none to its letter. The cut-off sequence is
  // two bytes of a three-byte character, each counted as one column.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // 中文
      {"\x1b[31mred\x1b[0m", 3},        // coloured
      {"\x1b[1;38;5;208mx\x1b[m", 1},   // longer parameters
      {"\xc3\xa9", 1},                  // é
      {"e\xcc\x81", 1},                 // e + combining accent
      {"\xff\xfe", 2},                  // not UTF-8
      {"\xe4\xb8", 2},                  // cut-off sequence
  };
  // The text is printed on failure because the cases carry no title.
  for (const auto& c : cases) EXPECT_EQ(cli::DisplayWidth(c.text), c.want) << c.text;
}

TEST_F(TableTest, DrawTable) {
  struct Case {
    const char* title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::string want;
  };
  // The cases differ in what sets the column width. "line one" is the longest line of its cell, so
  // MSG gets ten dashes although the whole cell is longer. In the trimming case "\tx\n" loses its
  // line break before the cell is split, so its row stays one line high, and the row of blank
  // cells is still drawn.
  const std::vector<Case> cases = {
      {"double-width characters count two",
       {"A", "B"},
       {{"\xe4\xb8\xad\xe6\x96\x87", "x"}},
       "+------+---+\n"
       "| A    | B |\n"
       "+------+---+\n"
       "| \xe4\xb8\xad\xe6\x96\x87 | x |\n"
       "+------+---+\n"},
      {"colour escapes count zero",
       {"A", "B"},
       {{"\x1b[31mred\x1b[0m", "y"}, {"a", "b"}},
       "+-----+---+\n"
       "| A   | B |\n"
       "+-----+---+\n"
       "| \x1b[31mred\x1b[0m | y |\n"
       "| a   | b |\n"
       "+-----+---+\n"},
      {"a cell with line breaks spans lines",
       {"A", "MSG"},
       {{"1", "line one\nl2"}, {"2", "z"}, {"3", "a\r\nb"}},
       "+---+----------+\n"
       "| A | MSG      |\n"
       "+---+----------+\n"
       "| 1 | line one |\n"
       "|   | l2       |\n"
       "| 2 | z        |\n"
       "| 3 | a        |\n"
       "|   | b        |\n"
       "+---+----------+\n"},
      {"surrounding blanks trimmed",
       {" H ", "I"},
       {{"  pad  ", "\tx\n"}, {"   ", ""}},
       "+-----+---+\n"
       "| H   | I |\n"
       "+-----+---+\n"
       "| pad | x |\n"
       "|     |   |\n"
       "+-----+---+\n"},
      {"short row padded",
       {"A", "B"},
       {{"1"}},
       "+---+---+\n"
       "| A | B |\n"
       "+---+---+\n"
       "| 1 |   |\n"
       "+---+---+\n"},
  };
  // The title names the failing case, as all of them share this one check.
  for (const auto& c : cases) EXPECT_EQ(cli::DrawTable(c.header, c.rows), c.want) << c.title;
}

}  // namespace
