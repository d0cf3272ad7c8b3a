// Stopping a program on Linux: the interrupt reaches it; one that ignores it
// is killed after the grace time, so a stop never hangs.

#include "core/pkg/worker/worker.h"

#include <nlohmann/json.hpp>

#include "support/platform/process.h"
#include "tests/support/testdir.h"

namespace worker {
namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::Lines;
using testing_support::ReadText;

class WorkerStop : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetLogger(logger::NewLogger({Path("core.log")}, "debug", 10, 0, 0, false));
  }
  void TearDown() override {
    SetLogger(nullptr);
    TempDirTest::TearDown();
  }
  int Count(const std::string& msg) {
    int n = 0;
    for (const auto& line : Lines(ReadText(Path("core.log")))) n += nlohmann::json::parse(line)["msg"] == msg;
    return n;
  }
};

TEST_F(WorkerStop, InterruptsThenKillsAProgramThatIgnoresIt) {
  Config cfg;
  cfg.PidFile = Path("pid/web.yaml.pid");
  cfg.Name = "web.yaml";
  cfg.Binary = testing_support::kFixture;
  cfg.Args = {"ignore-int", "outln:up", "forever"};
  cfg.LogFile = Path("logs/web.log");
  auto w = *NewWorker(cfg);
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
