// The windowless command as Windows runs it: no interrupt, exit code 1 for a
// killed program, PATHEXT, names of variables without letter case, quoting.

#include "support/platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/platform/paths.h"
#include "tests/support/pipes.h"
#include "tests/support/testdir.h"

namespace platform {
namespace {

using testing_support::kFixture;
// The fixture named as a user may name it: without ".exe".
const std::string kFixtureNoSuffix = std::string(TARNIK_BIN_DIR) + "/tarnik-fixture";

using testing_support::Run;
using testing_support::StartPiped;

TEST(ProcessWindows, FolderEnvironmentAndPathLookup) {
  std::string dir = Absolute(::testing::TempDir());
  // A bare name without ".exe" is found on the search path; names that
  // differ only in letter case are one variable, the later entry winning.
  std::string oldPath = std::getenv("PATH");
  SetEnv("PATH", Absolute(TARNIK_BIN_DIR) + ";" + oldPath);
  auto run = StartPiped({dir, "tarnik-fixture", {"pwd", "env:A", "env:HOME"}, std::vector<std::string>{"a=1", "A=2"}});
  SetEnv("PATH", oldPath);
  ASSERT_TRUE(run.proc);
  EXPECT_EQ(testing_support::Drain(*run.out), dir + "\n2\n<unset>\n");
  EXPECT_TRUE(run.proc->Wait().Success());
}

TEST(ProcessWindows, ArgumentsArriveUnchanged) {
  std::vector<std::string> texts = {"plain", "two words", "say \"hi\"", "C:\\dir\\", "back\\\\slash\"", "", "\t"};
  std::vector<std::string> args;
  std::string want;
  for (const auto& t : texts) {
    args.push_back("out:" + t + "|");
    want += t + "|";
  }
  auto run = StartPiped({"", kFixture, args, std::nullopt});
  ASSERT_TRUE(run.proc);
  EXPECT_EQ(testing_support::Drain(*run.out), want);
  run.proc->Wait();
}

TEST(ProcessWindows, InterruptFailsAndKillEndsWithCodeOne) {
  auto run = StartPiped({"", kFixture, {"outln:ready", "forever"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  char buf[16];
  ASSERT_TRUE(run.out->Read(buf));
  auto interrupted = run.proc->Interrupt();
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().Text(), "not supported by windows");
  EXPECT_FALSE(run.proc->WaitFor(std::chrono::milliseconds(200)));
  ASSERT_TRUE(run.proc->Kill());
  EXPECT_EQ(run.proc->Wait().code, 1);
  EXPECT_EQ(run.proc->Wait().Text(), "exit status 1");
  EXPECT_FALSE(run.proc->Kill());
}

TEST(ProcessWindows, StartFailuresNameWhatIsMissing) {
  struct Case {
    Command cmd;
    std::string prefix;  // the system's own words follow
  } cases[] = {
      {{"", "C:\\nonexistent\\prog", {}, std::nullopt}, "exec C:\\nonexistent\\prog: "},
      {{"", "no-such-program-here", {}, std::nullopt},
       "exec: \"no-such-program-here\": executable file not found in %PATH%"},
      {{"C:\\nonexistent-dir", kFixture, {}, std::nullopt}, "chdir C:\\nonexistent-dir: "},
  };
  for (const auto& c : cases) {
    auto p = Start(c.cmd, nullptr, nullptr);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().Text().starts_with(c.prefix)) << p.error().Text();
  }
}

TEST(ProcessWindows, FinishedPipeDoesNotWaitForInheritors) {
  // cmd leaves a child behind that still holds the output pipe.
  std::string line = "start /b " + Absolute(kFixture) + " sleep:5000 & echo done";
  auto run = StartPiped({"", "cmd", {"/c", line}, std::nullopt});
  ASSERT_TRUE(run.proc);
  run.proc->Wait();
  run.out->Finish();
  EXPECT_EQ(testing_support::Drain(*run.out), "done\r\n");
}

TEST(ProcessWindows, EnvironmentNamesIgnoreLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"Path", "PATH", true}, {"SystemRoot", "SYSTEMROOT", true}, {"A", "B", false}, {"A", "AA", false}};
  for (const auto& c : cases) EXPECT_EQ(SameEnvName(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(ProcessWindows, LeftoverProcessIsRecognisedByItsProgram) {
  auto run = StartPiped({"", kFixture, {"outln:ready", "forever"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  char buf[16];
  ASSERT_TRUE(run.out->Read(buf));
  EXPECT_TRUE(RunsProgram(run.proc->Pid(), kFixtureNoSuffix));
  EXPECT_TRUE(RunsProgram(run.proc->Pid(), Absolute(kFixtureNoSuffix) + ".EXE"));
  EXPECT_FALSE(RunsProgram(run.proc->Pid(), "cmd"));
  ASSERT_TRUE(TerminatePid(run.proc->Pid()));
  EXPECT_EQ(run.proc->Wait().code, 1);
  EXPECT_FALSE(RunsProgram(run.proc->Pid(), kFixtureNoSuffix));
}

}  // namespace
}  // namespace platform
