// Stopping a program on Linux: the interrupt reaches it; one that ignores it
// is killed after the grace time, so a stop never hangs.

#include "core/pkg/worker/worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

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
  EXPECT_GE(std::chrono::steady_clock::now() - begin, kShort.grace - 100ms);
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
    auto p =
        platform::Start({"", testing_support::kFixture, {"hold-mb:64", "forever"}, std::nullopt}, nullptr, nullptr);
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

// A wrapper that exec'd its program (the common "exec prog \"$@\"") no
// longer runs the definition's program, but still leads the group the host
// made for it: after a crash of the host the next start ends it.
TEST_F(WorkerStop, ALeftoverWrapperThatExecdItsProgramIsEnded) {
  const std::string wrapper = Path("wrapper.sh");
  std::ofstream(wrapper) << "#!/bin/sh\nexec " << testing_support::kFixture << " \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms(0755));
  std::filesystem::create_directories(Path("pid"));
  platform::Command as{"", wrapper, {"forever"}, std::nullopt};
  as.group = true;  // as the host starts it
  auto old = platform::Start(as, nullptr, nullptr);
  ASSERT_TRUE(old);
  ASSERT_TRUE(Eventually([&] { return platform::ProcessExecutable((*old)->Pid()) == testing_support::kFixture; }));
  std::ofstream(Path("pid/web.yaml.pid")) << (*old)->Pid();
  auto c = Cfg({"forever"});
  c.Def.Binary = wrapper;
  EndLeftover(c);
  EXPECT_TRUE((*old)->WaitFor(5s));
  EXPECT_FALSE(std::filesystem::exists(Path("pid/web.yaml.pid")));
  (void)(*old)->Kill();
  (*old)->Wait();
}

// Logs that cannot be written hold nothing: two programs whose logs are FIFOs
// nobody reads (once enough to take every thread of the pool) and one that
// logs to /dev/full run beside an unrelated program that starts, logs and
// stops. Each failing log is reported once; /dev/null still discards.
TEST_F(WorkerStop, LogsThatCannotBeWrittenHoldNothing) {
  ASSERT_EQ(::mkfifo(Path("fifo-1").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Path("fifo-2").c_str(), 0600), 0);
  const std::vector<std::string> logs{Path("fifo-1"), Path("fifo-2"), "/dev/full", "/dev/null"};
  std::vector<std::shared_ptr<Service>> others;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    auto c = Cfg({"outln:chatter", "sleep:50", "outln:more", "forever"});
    c.Name = "other-" + std::to_string(i) + ".yaml";
    c.PidFile = Path("pid/" + c.Name + ".pid");
    c.Def.LogFile = logs[i];
    others.push_back(New(c));
    ASSERT_TRUE(others.back()->Launch());
  }
  auto w = New(Cfg({"outln:up", "forever"}));
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return ReadText(Path("logs/web.log")) == "up\n"; }));
  w->Stop();
  EXPECT_FALSE(std::filesystem::exists(Path("pid/web.yaml.pid")));
  // Both lines of each have been written, or tried, by now.
  ASSERT_TRUE(Eventually([&] { return Count("log file write fail") == 3; })) << Count("log file write fail");
  std::this_thread::sleep_for(200ms);
  for (auto& o : others) o->Stop();
  std::map<std::string, int> reported;
  for (const auto& e : Entries()) {
    if (e["msg"] == "log file write fail") ++reported[e["path"].get<std::string>()];
  }
  EXPECT_EQ(reported, (std::map<std::string, int>{{logs[0], 1}, {logs[1], 1}, {"/dev/full", 1}}));
  EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo-1")));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace worker
