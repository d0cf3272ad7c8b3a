// Stopping a program on Linux: the interrupt reaches it; one that ignores it
// is killed after the grace time, so a stop never hangs.

#include "core/pkg/worker/worker.h"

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

}  // namespace
}  // namespace worker
