// The core program as users run it: its printed lines, exit status and
// files. The service verbs against the real service: core_cli-posix_test.cpp
// (no systemd on a build machine) and service_windows_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/platform/process.h"
#include "tests/support/core_cli.h"
#include "tests/support/os.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CoreCli;
using testing_support::Drain;
using testing_support::kFixture;
using testing_support::Lines;
using testing_support::Output;
using testing_support::ReadText;

TEST_F(CoreCli, PrintedLines) {
  WriteDefinition("nobinary.yaml", "dir: \"\"\nenable: true\n");
  WriteDefinition("bad.yaml", "enable: maybe\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"version"}, "v1.0.2\n"},
      {{"version", "a", "b", "c"}, "v1.0.2\n"},
      {{"try"}, "--cfg is required\n"},
      {{"try", "--cfg", "missing.yaml"},
       "load config fail, open missing.yaml: " + testing_support::MissingFileText() + "\n"},
      {{"try", "--cfg", "nobinary.yaml"}, "new worker fail, binary is empty\n"},
      {{"a", "b", "c"}, "run fail accepts between 0 and 2 arg(s), received 3\n"},
      {{"start", "--nope"}, "run fail unknown flag: --nope\n"},
      {{"cli", "stop"}, "please enter service-name\n"},
      {{"cli", "new", "--binary", "x"}, "--name is required\n"},
      {{"cli", "new", "--name", "a", "--try"}, "--binary is required\n"},
  };
  for (const auto& c : cases) {
    Output o = Run(c.args);
    EXPECT_EQ(o.exit.code, 0);
    if (c.out.starts_with("run fail ")) {
      EXPECT_EQ(o.out, c.out);
      EXPECT_TRUE(o.err.starts_with("Error: " + c.out.substr(9, c.out.size() - 10) + "\nUsage:\n")) << o.err;
    } else {
      // try's worker writes its own log lines to the console too; the answer is the last line.
      EXPECT_TRUE(o.out.ends_with(c.out)) << o.out;
      EXPECT_EQ(o.err, "");
    }
  }
  Output bad = Run({"try", "--cfg", "bad.yaml"});
  EXPECT_TRUE(bad.out.starts_with("load config fail, ")) << bad.out;
}

TEST_F(CoreCli, TryEchoesRestartsAndKeepsItsPidFileBesideTheProgram) {
  WriteDefinition("web.yaml", "binary: " + kFixture + "\nargs:\n    - mark:" + Path("starts") +
                                  "\n    - out:a\n    - sleep:50\n    - err:b\n    - sleep:50\nlog-file: " +
                                  Path("logs/web.log") + "\n");
  std::string pidFile = Path("pid/web.yaml.pid");
  std::string seenPid;
  testing_support::Child child(dir_.string(), core_, {"try", "--cfg", "web.yaml", "--base-path", Path("elsewhere")});
  EXPECT_TRUE(testing_support::Eventually([&] { return !(seenPid = ReadText(pidFile)).empty(); }));
  // Interrupted once it has started the program three times, however long a loaded machine takes.
  EXPECT_TRUE(testing_support::Eventually([&] { return Lines(ReadText(Path("starts"))).size() >= 3; }));
  if (!child.Proc().Interrupt()) (void)child.Proc().Kill();
  Output o = child.Finish();
  EXPECT_EQ(o.exit.code, testing_support::CanInterruptCore() ? 0 : 1);
  EXPECT_GE(Lines(ReadText(Path("starts"))).size(), 3u);  // exit 0: started again at once
  std::string log = ReadText(Path("logs/web.log"));
  ASSERT_FALSE(log.empty());
  for (std::size_t i = 0; i + 1 < log.size(); i += 2) EXPECT_EQ(log.substr(i, 2), "ab");
  // The console saw the same chunks (the interrupt may cut the last one).
  EXPECT_TRUE(o.out.starts_with(log.substr(0, log.size() - 2))) << o.out;
  EXPECT_FALSE(seenPid.empty());
  EXPECT_FALSE(std::filesystem::exists(Path("elsewhere")));
}

// Ctrl+C (or `timeout -s INT`) on a trial ends its program too, as the host's
// stop does, and takes its pid file with it.
TEST_F(CoreCli, AnInterruptedTrialEndsItsProgram) {
  if (!testing_support::CanInterruptCore()) GTEST_SKIP() << "no process can send another the console interrupt here";
  WriteDefinition("web.yaml", "binary: " + kFixture + "\nargs:\n    - forever\nlog-file: \"\"\n");
  // A trial of a new definition keeps its pid file under the base path, named as typed.
  for (auto [pidFile, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {Path("pid/web.yaml.pid"), {"try", "--cfg", "web.yaml"}},
           {Path("base/pid/web.pid"),
            {"cli", "new", "--base-path", Path("base"), "--name", "web", "--binary", kFixture, "--args", "forever",
             "--try"}}}) {
    testing_support::Child child(dir_.string(), core_, args);
    std::string pid;
    ASSERT_TRUE(testing_support::Eventually([&] { return !(pid = ReadText(pidFile)).empty(); })) << args[0];
    ASSERT_TRUE(child.Proc().Interrupt());
    Output o = child.Finish();
    EXPECT_EQ(o.exit.code, 0) << o.out;
    EXPECT_TRUE(testing_support::Eventually([&] { return !platform::ProcessMemory(std::stoi(pid)); }))
        << args[0] << ": the program outlived its trial";
    EXPECT_FALSE(std::filesystem::exists(pidFile)) << args[0];
  }
}

TEST_F(CoreCli, TryGivesUpOnAProgramThatCannotStart) {
  WriteDefinition("gone.yaml", "binary: " + Path("no-such-program") + "\n");
  auto begin = std::chrono::steady_clock::now();
  Output o = Run({"try", "--cfg", "gone.yaml"}, 120s);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(o.exit.code, 0);
  EXPECT_EQ(o.exit.signal, 0);  // ended by itself
  int starts = 0, retries = 0;
  for (const auto& line : Lines(o.out)) {
    if (line.find("\tworker start fail\t") != std::string::npos) ++starts;
    if (line.find("\tworker run fail, sleep 5s, retry ") != std::string::npos) ++retries;
  }
  EXPECT_EQ(starts, 7);
  EXPECT_EQ(retries, 6);
  EXPECT_NE(o.out.find("\tworker run fail, too many retries\t"), std::string::npos);
  EXPECT_GE(took, 29s);
}

TEST_F(CoreCli, TrialRunOfANewDefinitionNeedsNoService) {
  Output o = Run({"cli", "new", "--base-path", Path("base"), "--name", "abc", "--binary", kFixture, "--args",
                  "outln:hello,forever", "--try"},
                 1500ms);
  EXPECT_TRUE(o.out.starts_with("hello\n")) << o.out;
  EXPECT_FALSE(std::filesystem::exists(Path("base/data")));
}

// The bash script really completing: core_cli-posix_test.cpp.
// logs reads the program's log file itself: no service is needed.
TEST_F(CoreCli, LogsPrintsTheLastLinesAndFollowsAcrossARotation) {
  std::filesystem::create_directories(Path("data"));
  std::filesystem::create_directories(Path("logs"));
  const std::string log = Path("logs/web.log");
  WriteDefinition("data/web.yaml", "binary: " + kFixture + "\nlog-file: " + log + "\n");
  WriteDefinition("data/quiet.yaml", "binary: " + kFixture + "\n");
  WriteDefinition("data/new.yaml", "binary: " + kFixture + "\nlog-file: " + Path("logs/new.log") + "\n");
  std::string sixty;
  for (int i = 1; i <= 60; ++i) sixty += std::to_string(i) + "\n";
  std::ofstream(log, std::ios::binary) << sixty;
  std::string last50;
  for (int i = 11; i <= 60; ++i) last50 += std::to_string(i) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"cli", "logs", "web"}, last50},
      {{"cli", "logs", "web", "-n", "3"}, "58\n59\n60\n"},
      {{"cli", "logs", "--lines=2", "web"}, "59\n60\n"},
      {{"cli", "logs", "nope"}, "service does not exist\n"},
      {{"cli", "logs", "../web"}, "invalid service name\n"},
      {{"cli", "logs", "quiet"}, "quiet keeps no log file\n"},
      {{"cli", "logs", "new"}, "no log yet: " + Path("logs/new.log") + "\n"},
      {{"cli", "logs"}, "please enter service-name\n"},
  };
  for (const auto& c : cases) {
    Output o = Run(c.args);
    EXPECT_EQ(o.out, c.out) << c.args.back();
    EXPECT_EQ(o.exit.code, 0);
  }

  // Following: a line written, then the log moved aside with a last line in
  // it and a new one begun, as the rotating log does; the interrupt ends it.
  std::thread writer([&] {
    std::this_thread::sleep_for(700ms);
    std::ofstream(log, std::ios::app | std::ios::binary) << "61\n";
    std::this_thread::sleep_for(500ms);
    std::ofstream(log, std::ios::app | std::ios::binary) << "62\n";
    std::filesystem::rename(log, Path("logs/web-1.log"));
    std::ofstream(log, std::ios::binary) << "63\n";
  });
  Output o = Run({"cli", "logs", "web", "-f", "-n", "1"}, 3000ms);
  writer.join();
  EXPECT_EQ(o.out, "60\n61\n62\n63\n");
}

TEST_F(CoreCli, CompletionScripts) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    Output o = Run({"completion", shell});
    EXPECT_NE(o.out.find("completion for core"), std::string::npos) << shell;
    EXPECT_NE(o.out.find("try"), std::string::npos) << shell;
  }
}

}  // namespace
