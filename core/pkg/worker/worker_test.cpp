#include "core/pkg/worker/worker.h"

#include <nlohmann/json.hpp>

#include <regex>

#include "core/pkg/worker/capture.h"
#include "support/platform/process.h"
#include "tests/support/os.h"
#include "core/pkg/worker/worker_fixture.h"
#include "tests/support/testdir.h"

namespace worker {
namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::kFixture;
using testing_support::Lines;
using testing_support::ReadText;

TEST_F(WorkerTest, CreationChecksAndDefaults) {
  // The product's own waits; the tests here run with kShort.
  const Timings product;
  EXPECT_EQ(product.startWait, 1s);
  EXPECT_EQ(product.pause, 5s);
  EXPECT_EQ(product.grace, 10s);
  struct Case {
    std::string name, binary, error;
  } refused[] = {{"", "", "name is empty"}, {"", "/bin/x", "name is empty"}, {"a.yaml", "", "binary is empty"}};
  for (const auto& c : refused) {
    Config cfg;
    cfg.Name = c.name;
    cfg.Def.Binary = c.binary;
    auto w = NewWorker(cfg);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().Text(), c.error);
  }
  // Each OS takes the row whose program path is absolute there.
  struct Folder {
    std::string binary, dir;
  } folders[] = {{"/opt/apps/x/x", "/opt/apps/x"}, {R"(C:\apps\x\x.exe)", R"(C:\apps\x)"}};
  int checked = 0;
  for (const auto& f : folders) {
    if (!std::filesystem::path(f.binary).is_absolute()) continue;
    Config cfg;
    cfg.Name = "a.yaml";
    cfg.Def.Binary = f.binary;
    cfg.Retry = -3;
    Config got = New(cfg)->Info();
    EXPECT_EQ(got.Retry, 5);
    EXPECT_EQ(got.Def.Dir, f.dir);
    EXPECT_FALSE(New(cfg)->State().IsRunning);
    ++checked;
  }
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"name is empty", "name is empty", "binary is empty"}));
}

TEST(FormatBytes, Table) {
  struct Case {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0 B"},       {512, "512 B"},      {1023, "1023 B"},          {1024, "1.00KB"},
               {1536, "1.50KB"}, {1048576, "1.00MB"}, {1073741823, "1024.00MB"}, {3221225472ULL, "3.00GB"}};
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.n), c.text) << c.n;
}

TEST_F(WorkerTest, CleanExitRestartsAtOnceAndRunsAppendToOneLog) {
  auto w = New(Cfg({"mark:" + Path("starts"), "out:a", "sleep:20", "err:b", "sleep:20"}));
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return Starts() >= 4; }));
  // Every start after the first was the worker's own, and each end is kept.
  EXPECT_GE(w->State().Restarts, 3);
  EXPECT_EQ(w->State().LastExit, "exit status 0");
  // Between one run's end and the next start the state may say stopped.
  EXPECT_TRUE(Eventually([&] { return w->State().IsRunning; }));
  w->Stop();
  EXPECT_FALSE(w->State().IsRunning);
  // Every run's bytes arrive in order, appended, with nothing added.
  std::string log = ReadText(Path("logs/web.log"));
  ASSERT_GE(log.size(), 6u);
  for (std::size_t i = 0; i + 1 < log.size(); i += 2) EXPECT_EQ(log.substr(i, 2), "ab") << log;
  EXPECT_EQ(Count("worker run fail, sleep 5s, retry 1"), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("pid/web.yaml.pid")));
}

// Programs that end at once are started again in turns: beside them another
// worker stops and starts (how long that takes is bench-storm's to measure),
// and a stop that comes while a start waits its turn ends the supervision:
// the turn that comes later starts nothing.
TEST_F(WorkerTest, ARestartStormLeavesOtherWorkersTheirTurnAndAStopDropsAQueuedStart) {
  constexpr int kStorm = 60;
  std::vector<std::shared_ptr<Service>> storm;
  for (int i = 0; i < kStorm; ++i) {
    Config c = Cfg({"mark:" + Path("starts")});
    c.Name = "c" + std::to_string(i) + ".yaml";
    c.PidFile = Path("pid/" + c.Name + ".pid");
    c.Def.LogFile.clear();
    storm.push_back(New(c));
    ASSERT_TRUE(storm.back()->Launch());
  }
  auto quiet = New(Cfg({"forever"}));
  ASSERT_TRUE(Eventually([&] { return Starts() >= 3 * kStorm; }));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(quiet->Launch());
    ASSERT_TRUE(Eventually([&] { return !quiet->State().Pid.empty() && quiet->State().IsRunning; }));
    quiet->Stop();
    EXPECT_FALSE(quiet->State().IsRunning);
  }
  for (auto& w : storm) w->StopSoon();
  for (auto& w : storm) {
    w->WaitStopped();
    EXPECT_FALSE(w->State().IsRunning);
  }
  const int started = Starts();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Starts(), started);
  EXPECT_EQ(Count("worker start fail"), 0) << Errors("worker start fail");
}

// The share of a core: a busy program near one core, a sleeping one near
// none, and nothing once it has ended (its memory stays as last read).
TEST_F(WorkerTest, CpuAndMemoryOfTheRunningProgram) {
  Config busy = Cfg({"spin"});
  busy.Name = "busy.yaml";
  busy.PidFile = Path("pid/busy.pid");
  auto spinning = New(busy);
  auto sleeping = New(Cfg({"forever"}));
  ASSERT_TRUE(spinning->Launch());
  ASSERT_TRUE(sleeping->Launch());
  // Wine does not keep another process's processor times: the shares are
  // checked where the OS keeps them.
  const bool timesKept = !testing_support::UnderWine();
  // Other tests share the machine's cores: "near one core" is more than a third of one.
  if (timesKept) {
    EXPECT_TRUE(Eventually([&] { return spinning->State().Cpu > 35; }, 15s)) << spinning->State().Cpu;
  }
  // The first reading is the base; the share is over the time since.
  (void)sleeping->State();
  std::this_thread::sleep_for(1s);
  const auto slept = sleeping->State();
  if (timesKept) {
    EXPECT_LT(slept.Cpu, 5) << slept.Cpu;
  }
  EXPECT_GT(slept.Memory, 0u);
  EXPECT_EQ(slept.Phase, "running");
  ASSERT_TRUE(Eventually([&] { return spinning->State().Memory > 0; }));
  spinning->Stop();
  const auto ended = spinning->State();
  EXPECT_EQ(ended.Cpu, 0);
  EXPECT_GT(ended.Memory, 0u);
  EXPECT_EQ(ended.Phase, "idle");
  if (testing_support::kUnixModes) {
    EXPECT_EQ(ended.LastExit, "signal: interrupt");
  }
  EXPECT_FALSE(ended.LastExit.empty());
  sleeping->Stop();
}

TEST_F(WorkerTest, FailedRunPausesWithItsErrorThenRestarts) {
  auto w = New(Cfg({"mark:" + Path("starts"), "exit:2"}));
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return w->State().ErrMsg == "exit status 2"; }));
  EXPECT_EQ(Count("worker run fail, sleep 5s, retry 1"), 1);
  EXPECT_EQ(Starts(), 1);
  // After the pause a new process runs; having started, it resets the count.
  ASSERT_TRUE(Eventually([&] { return Starts() == 2; }, kShort.pause + 5s));
  ASSERT_TRUE(Eventually([&] { return Count("worker run fail, sleep 5s, retry 1") == 2; }));
  EXPECT_EQ(Count("worker run fail, sleep 5s, retry 2"), 0);
  w->Stop();
}

TEST_F(WorkerTest, GivesUpAfterTheRetryLimit) {
  Config cfg = Cfg({});
  cfg.Def.Binary = Path("missing-program");
  cfg.Retry = 1;
  auto w = New(cfg);
  ASSERT_TRUE(w->Start());
  // While it pauses, when the next start comes.
  ASSERT_TRUE(Eventually([&] { return w->State().Phase == "pausing"; }));
  const auto pausing = w->State();
  EXPECT_GT(pausing.RetryAt, std::chrono::system_clock::now());
  EXPECT_LE(pausing.RetryAt, std::chrono::system_clock::now() + kShort.pause);
  EXPECT_FALSE(pausing.GivenUp);
  ASSERT_TRUE(Eventually([&] { return !w->State().IsRunning; }, 30s));
  // The Part's ErrMsg is cleared on giving up; the reason stays beside it.
  const auto st = w->State();
  EXPECT_EQ(st.ErrMsg, "");
  EXPECT_EQ(st.Phase, "given up");
  EXPECT_TRUE(st.GivenUp);
  EXPECT_EQ(st.Restarts, 2);
  EXPECT_NE(st.LastExit.find("missing-program"), std::string::npos) << st.LastExit;
  EXPECT_GT(st.LastExitAt, std::chrono::system_clock::now() - 30s);
  EXPECT_EQ(st.RetryAt, std::chrono::system_clock::time_point{});
  EXPECT_EQ(Count("worker start fail"), 3);
  EXPECT_EQ(Count("worker run fail, sleep 5s, retry 2"), 1);
  EXPECT_EQ(Count("worker run fail, too many retries"), 1);
  EXPECT_EQ(Count("worker kill fail"), 0);  // no process ever ran
}

// With the default retry count, the seventh failure in a row gives up.
TEST_F(WorkerTest, GivesUpAfterSevenFailures) {
  Config cfg = Cfg({});
  cfg.Def.Binary = Path("missing-program");
  auto w = New(cfg);
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return !w->State().IsRunning; }, kShort.pause * 6 + 20s));
  EXPECT_EQ(Count("worker start fail"), 7);
  for (int retry = 1; retry <= 6; ++retry) {
    EXPECT_EQ(Count("worker run fail, sleep 5s, retry " + std::to_string(retry)), 1) << retry;
  }
  EXPECT_EQ(Count("worker run fail, too many retries"), 1);
  // A start after giving up is a start like any other.
  EXPECT_TRUE(w->Launch());
  w->Stop();
}

TEST_F(WorkerTest, StopDuringThePause) {
  struct Case {
    std::string binary;
    std::vector<std::string> args;
    int killLines;  // both kill lines for a process that has already ended
  } cases[] = {{Path("missing-program"), {}, 0}, {kFixture, {"exit:1"}, 1}};
  for (const auto& c : cases) {
    Config cfg = Cfg(c.args);
    cfg.Def.Binary = c.binary;
    auto w = New(cfg);
    ASSERT_TRUE(w->Start());
    ASSERT_TRUE(Eventually([&] { return !w->State().ErrMsg.empty(); }));
    int before = Count("worker kill fail");
    w->Stop();
    EXPECT_FALSE(w->State().IsRunning);
    EXPECT_EQ(w->State().ErrMsg, "");
    EXPECT_EQ(Count("worker kill fail") - before, c.killLines);
    EXPECT_FALSE(std::filesystem::exists(Path("pid/web.yaml.pid")));
    auto logged = Messages().size();
    std::this_thread::sleep_for(kShort.pause + 1s);  // past the pause: no new start, nothing logged
    EXPECT_EQ(Messages().size(), logged);
  }
}

// How the program is ended differs by OS (worker-posix_test.cpp,
// worker-win32_test.cpp); what the worker keeps and logs does not.
TEST_F(WorkerTest, StopEndsTheProgramAndKeepsTheLastState) {
  auto w = New(Cfg({"outln:up", "forever"}));
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return ReadText(Path("logs/web.log")) == "up\n"; }));
  auto state = w->State();
  ASSERT_FALSE(state.Pid.empty());
  EXPECT_EQ(ReadText(Path("pid/web.yaml.pid")), state.Pid);
  EXPECT_FALSE(state.RSS.empty());
  w->Stop();
  EXPECT_FALSE(platform::ProcessExecutable(std::stoi(state.Pid)));
  EXPECT_FALSE(std::filesystem::exists(Path("pid/web.yaml.pid")));
  auto after = w->State();
  EXPECT_EQ(after.Pid, state.Pid);
  EXPECT_EQ(after.RSS, state.RSS);
  EXPECT_FALSE(after.IsRunning);
  // The loop notes the stop once it sees its program end.
  EXPECT_TRUE(Eventually([&] { return Count("worker is stop") == 1; }));
  // Stopping again does nothing; starting again works and the same key is reused.
  w->Stop();
  EXPECT_EQ(Count("worker is stop"), 1);
  EXPECT_TRUE(w->Start());
  EXPECT_FALSE(w->Start());
  EXPECT_EQ(Count("is running"), 1);
  w->Stop();
}

TEST_F(WorkerTest, LeftoverPidFileEndsOnlyOurOwnProgram) {
  std::filesystem::create_directories(Path("pid"));
  // Another program: the same bytes under another path.
  const std::string stranger = Path(testing_support::Program("stranger"));
  std::filesystem::copy_file(kFixture, stranger);
  struct Case {
    std::string program;
    bool ended;
  } cases[] = {{kFixture, true}, {stranger, false}};
  for (const auto& c : cases) {
    auto old = platform::Start({"", c.program, {"forever"}, std::nullopt}, nullptr, nullptr);
    ASSERT_TRUE(old);
    ASSERT_TRUE(Eventually([&] { return platform::ProcessExecutable((*old)->Pid()).has_value(); }));
    std::ofstream(Path("pid/web.yaml.pid")) << (*old)->Pid();
    auto w = New(Cfg({"forever"}));
    ASSERT_TRUE(w->Start());
    EXPECT_EQ((*old)->WaitFor(c.ended ? 5s : 100ms), c.ended);
    EXPECT_NE(ReadText(Path("pid/web.yaml.pid")), std::to_string((*old)->Pid()));
    w->Stop();
    (void)(*old)->Kill();
    (*old)->Wait();
  }
}

TEST_F(WorkerTest, EnvironmentOnlyAddsMissingNames) {
  platform::SetEnv("TARNIK_OWN", "inherited");
  auto w = New(Cfg({"env:TARNIK_OWN", "env:TARNIK_NEW", "forever"}));
  Config cfg = w->Info();
  cfg.Def.Env = {"TARNIK_OWN=from-definition", "TARNIK_NEW=added"};
  w = New(cfg);
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return Lines(ReadText(Path("logs/web.log"))).size() == 2; }));
  w->Stop();
  EXPECT_EQ(ReadText(Path("logs/web.log")), "inherited\nadded\n");
}

TEST_F(WorkerTest, NoDestinationDropsTheOutputAndTheProgramRunsOn) {
  const std::string marks = Path("marks");
  Config cfg = Cfg({"sleep:200", "out:x", "err:y", "write-mb:2", "mark:" + marks, "forever"});
  cfg.Def.LogFile.clear();
  auto w = New(cfg);
  ASSERT_TRUE(w->Start());
  // Its writes succeed: it gets past them once, and is not restarted.
  ASSERT_TRUE(Eventually([&] { return Lines(ReadText(marks)).size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Lines(ReadText(marks)).size(), 1u);
  EXPECT_TRUE(w->State().IsRunning);
  EXPECT_EQ(w->State().ErrMsg, "");
  w->Stop();
  EXPECT_FALSE(std::filesystem::exists(Path("logs")));
}

TEST_F(WorkerTest, LargeOutputRotatesTheProgramLog) {
  SetLogFileMaxBytes(1 << 20);
  auto w = New(Cfg({"write-mb:3", "out:end", "forever"}));
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(Eventually([&] { return ReadText(Path("logs/web.log")).ends_with("end"); }));
  w->Stop();
  SetLogFileMaxBytes(100LL << 20);
  std::uintmax_t total = 0;
  int old = 0;
  for (const auto& e : std::filesystem::directory_iterator(Path("logs"))) {
    total += e.file_size();
    std::string name = e.path().filename().string();
    if (name != "web.log") {
      ++old;
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(web-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)"))) << name;
      EXPECT_LE(e.file_size(), 1u << 20);
    }
  }
  EXPECT_GE(old, 2);
  EXPECT_EQ(total, 3u * (1 << 20) + 3);  // nothing lost
}

}  // namespace
}  // namespace worker
