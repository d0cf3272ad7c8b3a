#include <filesystem>
#include <fstream>

#include "tarnik-gui/backend/components/bridge.h"
#include "tarnik-gui/backend/global/global.h"
#include "tests/support/os.h"
#include "tests/support/testdir.h"

namespace components {
namespace {

class Bridge : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    global::SetBasePath(dir_.string());
    std::filesystem::create_directories(Path("data/core/logs"));
    std::filesystem::create_directories(Path("data/core/data"));
  }
};

TEST_F(Bridge, TailOfAnOutputLog) {
  struct Case {
    std::string content;
    long long n;
    std::string tail;
  } cases[] = {
      {"a\nb\nc\n", 50, "a\nb\nc"},          // no empty last line
      {"a\r\nb\r\nc", 2, "b\nc"},             // carriage returns dropped, last line without a line feed
      {"a\nb\n", 0, ""},
      {"a\nb\n", -1, ""},
      {std::string(65536, 'x') + "\nb\n", 5, ""},  // an over-long line stops the reading
      {std::string(65535, 'x') + "\nb\n", 1, "b"},
  };
  for (const auto& c : cases) {
    std::ofstream(Path("data/core/logs/e.log"), std::ios::binary) << c.content;
    EXPECT_EQ(TailLog("e", c.n), c.tail) << c.content.substr(0, 20);
  }
  EXPECT_EQ(TailLog("never-ran", 50), "");
}

TEST_F(Bridge, DefinitionsAndRunsOfCore) {
  ASSERT_TRUE(SaveConfig("e", TunnelDir(), TunnelPath(), {}, {"--tls=true", "-addr", "a"}, OutputLogPath("e"), false));
  auto back = LoadConfig("e");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Binary, dir_.string() + "/data/tarnik/" + testing_support::Program("tarnik"));
  EXPECT_EQ(back->Args, (std::vector<std::string>{"--tls=true", "-addr", "a"}));
  auto missing = LoadConfig("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + DefinitionPath("nope") + ": " + testing_support::MissingFileText());
  // No core extracted: the run's start error is the result.
  auto run = RunCore({"version"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), "exec " + CorePath() + ": " + testing_support::MissingFileText());
  EXPECT_EQ(CliResult("update", "e"), run.error().Text());
  std::filesystem::copy_file(std::string(TARNIK_BIN_DIR) + "/" + testing_support::Program("core"), CorePath());
  EXPECT_EQ(RunCore({"version"}).value_or("?"), "v1.0.2\n");
  EXPECT_TRUE(Succeeded("xx success yy"));
  EXPECT_FALSE(Succeeded("install fail, Success"));
}

}  // namespace
}  // namespace components
