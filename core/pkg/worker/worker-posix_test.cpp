// Stopping a program on Linux: the interrupt reaches it; one that ignores it
// is killed after the grace time, so a stop never hangs.

#include "core/pkg/worker/worker.h"

#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/platform/process.h"
#include "core/pkg/worker/worker_fixture.h"
#include "tests/support/testdir.h"

namespace worker {
namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::Lines;
using testing_support::ReadText;

using WorkerStop = WorkerTest;

TEST_F(WorkerStop, InterruptsThenKillsAProgramThatIgnoresIt) {
  auto w = New(Cfg({"ignore-int", "outln:up", "forever"}));
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return ReadText(Path("logs/web.log")) == "up\n"; }));
  const int pid = std::stoi(w->State().Pid);
  auto begin = std::chrono::steady_clock::now();
  w->Stop();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 9s);
  EXPECT_FALSE(platform::ProcessExecutable(pid));
  EXPECT_FALSE(std::filesystem::exists(Path("pid/web.yaml.pid")));
  // The interrupt was delivered: no kill line.
  EXPECT_EQ(Count("worker kill fail"), 0);
  EXPECT_EQ(Count("worker force kill fail"), 0);
}

// A stopped worker keeps its program's last figures and never reads them
// again: the id may name a stranger by now.
TEST_F(WorkerStop, AnEndedProgramIsNeverReadAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to choose the next process id";
  auto w = New(Cfg({"outln:up", "forever"}));
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return ReadText(Path("logs/web.log")) == "up\n"; }));
  const auto before = w->State();
  const int pid = std::stoi(before.Pid);
  w->Stop();
  // A stranger holding 64 MiB gets the ended program's id.
  std::shared_ptr<platform::Process> stranger;
  for (int attempt = 0; attempt < 20 && !stranger; ++attempt) {
    std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
    auto p = platform::Start({"", testing_support::kFixture, {"hold-mb:64", "forever"}, std::nullopt}, nullptr, nullptr);
    ASSERT_TRUE(p);
    if ((*p)->Pid() == pid) {
      stranger = *p;
    } else {
      (void)(*p)->Kill();
      (void)(*p)->Wait();
    }
  }
  if (!stranger) GTEST_SKIP() << "other processes took the id first";
  ASSERT_TRUE(Eventually([&] {
    auto m = platform::ProcessMemory(pid);
    return m && m->workingSet > (48u << 20);
  }));
  const auto after = w->State();
  EXPECT_EQ(after.Pid, before.Pid);
  EXPECT_EQ(after.RSS, before.RSS);
  EXPECT_EQ(after.VMS, before.VMS);
  (void)stranger->Kill();
  (void)stranger->Wait();
}

}  // namespace
}  // namespace worker
