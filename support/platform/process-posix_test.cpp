// The windowless command as Linux runs it: signals, the search path, errno texts.

#include "support/platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/platform/paths.h"
#include "tests/support/pipes.h"
#include "tests/support/testdir.h"

namespace platform {
namespace {

using testing_support::kFixture;

using testing_support::Run;
using testing_support::StartPiped;

TEST(Process, FolderEnvironmentAndPathLookup) {
  std::string dir = ::testing::TempDir();
  if (dir.back() == '/') dir.pop_back();
  // A bare name is found on PATH; the given list is the whole environment,
  // later entries winning.
  std::string oldPath = std::getenv("PATH");
  platform::SetEnv("PATH", (std::string(TARNIK_BIN_DIR) + ":" + oldPath));
  auto run = StartPiped({dir, "tarnik-fixture", {"pwd", "env:A", "env:HOME"}, std::vector<std::string>{"A=1", "A=2"}});
  platform::SetEnv("PATH", oldPath);
  ASSERT_TRUE(run.proc);
  EXPECT_EQ(testing_support::Drain(*run.out), Absolute(dir) + "\n2\n<unset>\n");
  EXPECT_TRUE(run.proc->Wait().Success());
}

TEST(Process, RelativeProgramIsFoundFromOurFolderNotTheChilds) {
  std::string relative = std::filesystem::relative(kFixture).string();
  ASSERT_NE(relative.find('/'), std::string::npos);
  auto run = StartPiped({"/", relative, {"pwd"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  EXPECT_EQ(testing_support::Drain(*run.out), "/\n");
  run.proc->Wait();
}

TEST(Process, StartFailuresNameWhatIsMissing) {
  struct Case {
    Command cmd;
    std::string error;
  } cases[] = {
      {{"", "/nonexistent/prog", {}, std::nullopt}, "exec /nonexistent/prog: No such file or directory"},
      {{"", "no-such-program-here", {}, std::nullopt},
       "exec: \"no-such-program-here\": executable file not found in $PATH"},
      {{"/nonexistent-dir", kFixture, {}, std::nullopt}, "chdir /nonexistent-dir: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto p = Start(c.cmd, nullptr, nullptr);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), c.error);
  }
}

TEST(Process, InterruptAndBoundedWait) {
  auto run = StartPiped({"", kFixture, {"ignore-int", "outln:ready", "forever"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  char buf[16];
  ASSERT_TRUE(run.out->Read(buf));  // the handler is in place
  ASSERT_TRUE(run.proc->Interrupt());
  EXPECT_FALSE(run.proc->WaitFor(std::chrono::milliseconds(200)));
  ASSERT_TRUE(run.proc->Kill());
  EXPECT_TRUE(run.proc->WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(run.proc->Wait().Text(), "signal: killed");
}

TEST(Process, FinishedPipeDoesNotWaitForInheritors) {
  // The shell leaves a child behind that still holds the output pipe.
  auto run = StartPiped({"", "/bin/sh", {"-c", "sleep 5 & echo done"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  run.proc->Wait();
  run.out->Finish();
  EXPECT_EQ(testing_support::Drain(*run.out), "done\n");
}

}  // namespace
}  // namespace platform

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>

#include "support/platform/events.h"

namespace platform {
namespace {

// A program that ends while something it started (outside its group) still
// holds its output: the event reader takes what is there and ends, without
// waiting for the holder.
TEST(Process, EventReaderEndsAfterFinishThoughAnotherHoldsThePipe) {
  auto run = StartPiped({"", "/bin/sh", {"-c", kFixture + " sleep:30000 & echo $!; printf done"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  auto strand = asio::make_strand(io);
  std::mutex mu;
  std::condition_variable cv;
  std::string out;
  bool ended = false;
  events::Read(
      strand, run.out, [&](std::string_view c) { out.append(c); },
      [&] {
        std::lock_guard lock(mu);
        ended = true;
        cv.notify_all();
      });
  events::OnExit(strand, run.proc, [&](Exit) { run.out->Finish(); });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return ended; }));
  }
  guard.reset();
  io.stop();
  loop.join();
  auto nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(out.substr(nl + 1), "done");
  ::kill(std::stoi(out.substr(0, nl)), SIGKILL);
}

}  // namespace
}  // namespace platform
