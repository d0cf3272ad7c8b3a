// Stopping a program on Windows: no process can interrupt another, so every
// stop logs "worker kill fail" and terminates the program with exit code 1.

#include "core/pkg/worker/worker.h"

#include <nlohmann/json.hpp>

#include "support/platform/process.h"
#include "support/platform/util-win32.h"
#include "core/pkg/worker/worker_fixture.h"
#include "tests/support/testdir.h"

namespace worker {
namespace {

using testing_support::Eventually;
using testing_support::Lines;
using testing_support::ReadText;

using WorkerStop = WorkerTest;

TEST_F(WorkerStop, LogsKillFailThenTerminatesWithExitCode1) {
  auto w = New(Cfg({"outln:up", "forever"}));
  ASSERT_TRUE(w->Start());
  // The program's first output proves it is running and being captured before the stop.
  ASSERT_TRUE(Eventually([&] { return ReadText(Path("logs/web.log")) == "up\n"; }));
  const int pid = std::stoi(w->State().Pid);
  // Opened before the stop: a held handle keeps the ended process's exit code readable and its pid
  // from being reused.
  platform::win32::Handle proc(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  ASSERT_TRUE(proc);
  w->Stop();
  DWORD code = 0;
  // A zero timeout only polls, so this passes only if Stop itself waited for the end.
  ASSERT_EQ(::WaitForSingleObject(proc.Get(), 0), WAIT_OBJECT_0) << "Stop returns once the program has ended";
  ASSERT_TRUE(::GetExitCodeProcess(proc.Get(), &code));
  EXPECT_EQ(code, 1u);
  EXPECT_FALSE(std::filesystem::exists(Path("pid/web.yaml.pid")));

  std::vector<std::string> kills;
  for (const auto& e : Entries()) {
    // Both messages are collected, so a failed Kill after the refused interrupt would add a second
    // entry and break the comparison below.
    if (e["msg"] == "worker kill fail" || e["msg"] == "worker force kill fail") {
      kills.push_back(e["msg"].get<std::string>() + ": " + e["error"].get<std::string>() + " (" +
                      e["name"].get<std::string>() + ")");
    }
  }
  // One entry: killSequence logs the failed Interrupt and kills at once, without starting the
  // grace timer.
  EXPECT_EQ(kills, std::vector<std::string>{"worker kill fail: not supported by windows (web.yaml)"});
}

}  // namespace
}  // namespace worker
