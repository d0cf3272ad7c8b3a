// The start-up step: writes the defaults once, then only reads; the fatal
// outcomes end the process with status 1 and leave their line in the log.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/error.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/configs/config.h"
#include "tarnik-gui/backend/global/global.h"
#include "tests/support/os.h"
#include "tests/support/testdir.h"

namespace bootstrap {
// Private to the step's file; declared here to test it on its own.
support::Status writeConfigFile(const std::string& path);
}  // namespace bootstrap

namespace {

using nlohmann::json;

class InitConfigTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    global::SetBasePath(Path("base dir"));
    configPath_ = global::BasePath() + "/data/config.yaml";
    logPath_ = Path("app.log");
  }
  void TearDown() override {
    global::SetLog(nullptr);  // closes the log file before the folder goes
    TempDirTest::TearDown();
  }
  void UseFileLog() { global::SetLog(logger::NewLogger({logPath_}, "debug", 10, 0, 0, false)); }

  /// The log's entries as "LEVEL msg", marked when the path is not the file's or an error is attached.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& line : testing_support::Lines(testing_support::ReadText(logPath_))) {
      auto entry = json::parse(line, nullptr, false);
      if (entry.is_discarded()) continue;
      std::string text = entry.value("level", "") + " " + entry.value("msg", "");
      if (entry.value("path", "") != configPath_) text += " (other path)";
      if (entry.contains("error")) text += " +error";
      out.push_back(text);
    }
    return out;
  }

  std::string configPath_;
  std::string logPath_;
};

TEST_F(InitConfigTest, WritesDefaultsOnceThenOnlyReads) {
  UseFileLog();
  bootstrap::InitConfig();
  EXPECT_EQ(configs::Get(), configs::Defaults());
  EXPECT_EQ(testing_support::ReadText(configPath_), configs::Marshal(configs::Defaults()));
  struct stat st {};
  ASSERT_EQ(::stat(configPath_.c_str(), &st), 0);
  if (testing_support::kUnixModes) {
    // The owner's alone: nobody else may point the manager at another database.
    EXPECT_EQ(st.st_mode & 0777 & ~0600u, 0u) << std::oct << (st.st_mode & 0777);
  }

  // A hand edit is what the next start uses (line ends as a Windows editor
  // writes them); the file is left as it is.
  const std::string edited = "windows:\r\n    title: mine\r\n    width: 640\r\n";
  std::ofstream(configPath_, std::ios::binary | std::ios::trunc) << edited;
  bootstrap::InitConfig();
  EXPECT_EQ(testing_support::ReadText(configPath_), edited);
  EXPECT_EQ(configs::Get(), (configs::Config{.windows = {"mine", 640, 0, false}}));

  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "INFO init config",
                           "WARN stat config fail +error",
                           "INFO init config finish",
                           "INFO init config",
                           "INFO config load finish",
                       }));
}

TEST_F(InitConfigTest, WriteSetsDefaultsEvenWhenItFails) {
  configs::Set({});
  auto written = bootstrap::writeConfigFile(Path("missing/config.yaml"));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().Text().find(Path("missing/config.yaml")), std::string::npos);
  EXPECT_EQ(configs::Get(), configs::Defaults());
}

using InitConfigDeathTest = InitConfigTest;

TEST_F(InitConfigDeathTest, FatalOutcomesEndTheProcess) {
  // The child shares this test's folder (on Windows a new process, which
  // finds the folder through the run's id).
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> prepare;
    std::string fatal;
  };
  const std::vector<Case> cases = {
      {"config is a folder", [](const std::string& b) { std::filesystem::create_directories(b + "/data/config.yaml"); },
       "FATAL config is dir"},
      {"broken file",
       [](const std::string& b) {
         std::filesystem::create_directories(b + "/data");
         std::ofstream(b + "/data/config.yaml") << "windows:\n    width: wide\n";
       },
       "FATAL config serialize fail +error"},
      {"data is a file",
       [](const std::string& b) {
         std::filesystem::create_directories(b);
         std::ofstream(b + "/data") << "x";
       },
       "FATAL write config fail +error"},
  };
  // Everything a case needs happens inside its statement: on Windows the
  // child runs the test again from the start and skips the other statements.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          std::filesystem::remove_all(global::BasePath());
          std::filesystem::remove(logPath_);
          c.prepare(global::BasePath());
          UseFileLog();
          bootstrap::InitConfig();
        },
        ::testing::ExitedWithCode(1), "");
    auto entries = Entries();
    EXPECT_FALSE(entries.empty());
    if (!entries.empty()) {
      EXPECT_EQ(entries.back(), c.fatal);
    }
  }
}

}  // namespace
