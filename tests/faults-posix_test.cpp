// core's host under what real machines and attackers do to it: overlapping
// requests for the same names, floods of idle connections under a small
// descriptor limit, kill -9 of the host, hostile files in its data folder,
// and secrets in what it logs.

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "tests/support/core_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ControlPortOpen;
using testing_support::Eventually;
using testing_support::kCore;
using testing_support::kFixture;
using testing_support::Lines;
using testing_support::ReadText;
using testing_support::RunCore;

/// A live tarnik-fixture process of this test: its pid and parent.
struct FixtureProc {
  int pid = 0;
  int ppid = 0;
  std::vector<std::string> args;
};

// Whether a SIGKILL waits for the process: sent, not yet taken.
bool killPending(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    if ((std::stoull(line.substr(7), nullptr, 16) >> (SIGKILL - 1)) & 1) return true;
  }
  return false;
}

// A process's parent, or -1 once it no longer runs anything: a zombie, or
// one already ending (a kill sent to it, or its exit begun), which the kernel
// finishes on its own time after the sender has moved on.
int parentOf(int pid) {
  constexpr unsigned kExiting = 0x4;  // the kernel's PF_EXITING
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  int ppid = 0;
  char state = 0;
  unsigned flags = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %c %d %*d %*d %*d %*d %u", &state, &ppid, &flags) != 3) {
    return 0;
  }
  return state == 'Z' || (flags & kExiting) || killPending(pid) ? -1 : ppid;
}

class Faults : public testing_support::TempDirTest {
 protected:
  void TearDown() override {
    // Nothing of this test outlives it, whatever failed.
    for (const auto& f : Fixtures()) ::kill(f.pid, SIGKILL);
    TempDirTest::TearDown();
  }

  /// Every running fixture process whose arguments name this test's folder.
  std::vector<FixtureProc> Fixtures() {
    std::vector<FixtureProc> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::vector<std::string> args;
      for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
      if (args.empty() || !args[0].ends_with("tarnik-fixture")) continue;
      bool ours = false;
      for (const auto& a : args) ours = ours || a.find(dir_.string()) != std::string::npos;
      int ppid = parentOf(std::stoi(name));
      if (ours && ppid >= 0) out.push_back({std::stoi(name), ppid, args});
    }
    return out;
  }

  /// The fixture processes of one definition (its mark file is in its arguments).
  std::vector<FixtureProc> FixturesOf(const std::string& name) {
    std::vector<FixtureProc> out;
    for (auto& f : Fixtures()) {
      for (const auto& a : f.args) {
        if (a == "mark:" + Path(name + ".marks")) out.push_back(f);
      }
    }
    return out;
  }

  /// A shell script that runs the fixture as its child (not through exec),
  /// as wrapper scripts of real programs do.
  std::string Wrapper() {
    const std::string path = Path("wrap.sh");
    if (!std::filesystem::exists(path)) {
      std::ofstream(path) << "#!/bin/sh\n" << kFixture << " \"$@\"\n";
      ::chmod(path.c_str(), 0755);
    }
    return path;
  }

  /// The definition of `name`: the fixture, directly or through the wrapper.
  void Define(const std::string& name, bool wrapped, bool enable, const std::vector<std::string>& steps) {
    std::filesystem::create_directories(Path("data"));
    std::ofstream out(Path("data/" + name + ".yaml"));
    out << "binary: " << (wrapped ? Wrapper() : kFixture) << "\nargs:\n";
    for (const auto& s : steps) out << "    - \"" << s << "\"\n";
    out << "    - \"mark:" << Path(name + ".marks") << "\"\n    - forever\n";
    out << "log-file: " << Path("logs/" + name + ".log") << "\nenable: " << (enable ? "true" : "false") << "\n";
  }

  /// One request on the control channel; the reply's content, or "" without one.
  std::string Ask(const std::string& tp, const nlohmann::json& content) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::make_address_v4("127.0.0.1"), 58425}, ec);
    if (ec) return "";
    nlohmann::json m{{"Tp", tp}, {"Content", content.dump()}, {"Token", ReadText(Path("control.token"))}};
    asio::write(s, asio::buffer(m.dump() + "\n"), ec);
    std::string reply;
    asio::read(s, asio::dynamic_buffer(reply), ec);
    if (reply.empty()) return "";
    return nlohmann::json::parse(reply, nullptr, false).value("Content", "");
  }

  /// The status rows by name (key without ".yaml").
  std::map<std::string, nlohmann::json> Status() {
    std::map<std::string, nlohmann::json> rows;
    auto list = nlohmann::json::parse(Ask("status", nullptr), nullptr, false);
    if (!list.is_array()) return rows;
    for (const auto& r : list) {
      std::string key = r.value("Name", "");
      rows[key.substr(0, key.size() - 5)] = r;
    }
    return rows;
  }

  std::vector<nlohmann::json> LogEntries() {
    std::vector<nlohmann::json> out;
    for (const auto& line : Lines(ReadText(Path("logs/core.log")))) {
      out.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return out;
  }

  std::string Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"cli", "--base-path", dir_.string()});
    return RunCore(dir_.string(), args).out;
  }
};

// Each running program belongs to exactly one registered worker that shows
// it: the fixture itself for a direct program, its parent for a wrapper.
::testing::AssertionResult oneProgramPerRunningWorker(const std::map<std::string, nlohmann::json>& rows,
                                                      const std::map<std::string, std::vector<FixtureProc>>& procs) {
  for (const auto& [name, list] : procs) {
    auto row = rows.find(name);
    bool running = row != rows.end() && row->second.value("IsRunning", false);
    if (!running && !list.empty())
      return ::testing::AssertionFailure() << name << ": a program runs without a running worker";
    if (running && list.size() != 1) return ::testing::AssertionFailure() << name << ": " << list.size() << " programs";
    if (running) {
      int shown = std::atoi(row->second.value("Pid", "0").c_str());
      if (list[0].pid != shown && list[0].ppid != shown) {
        return ::testing::AssertionFailure() << name << ": runs " << list[0].pid << ", the table shows " << shown;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Faults, OverlappingRequestsLeaveOneProgramPerWorker) {
  const std::vector<std::string> names{"direct", "wrapped", "plain"};
  Define("direct", false, true, {"ignore-int"});
  Define("wrapped", true, true, {"ignore-int"});
  Define("plain", true, false, {});
  Child host(dir_.string(), kCore, {"--base-path", dir_.string()});
  ASSERT_TRUE(Eventually([] { return ControlPortOpen(); }));

  const std::vector<std::string> kinds{"start", "stop", "restart", "update", "enable", "disable", "new", "remove"};
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      std::mt19937 rng(1234 + i);
      while (!done) {
        const std::string& name = names[rng() % names.size()];
        const std::string& tp = kinds[rng() % kinds.size()];
        if (tp == "new") {
          nlohmann::json req{{"Name", name},
                             {"Binary", name == "direct" ? kFixture : Wrapper()},
                             {"Args", {"ignore-int", "mark:" + Path(name + ".marks"), "forever"}},
                             {"LogFile", Path("logs/" + name + ".log")},
                             {"Enable", rng() % 2 == 0}};
          Ask(tp, req);
        } else {
          Ask(tp, name);
        }
      }
    });
  }
  std::this_thread::sleep_for(25s);
  done = true;
  for (auto& c : clients) c.join();

  EXPECT_EQ(Ask("ping", nullptr), "\"success\"");
  // Once every request has been answered, what runs is what the table shows.
  std::map<std::string, nlohmann::json> rows;
  std::map<std::string, std::vector<FixtureProc>> procs;
  EXPECT_TRUE(Eventually(
      [&] {
        rows = Status();
        for (const auto& n : names) procs[n] = FixturesOf(n);
        return bool(oneProgramPerRunningWorker(rows, procs));
      },
      15s))
      << oneProgramPerRunningWorker(rows, procs).message();

  ::kill(host.Proc().Pid(), SIGTERM);
  host.Finish();
  // The host's stop ended every program, the wrappers' children included.
  // Those are killed with their group but are not the host's to wait for, so
  // on a busy machine one may still be dying as the host exits.
  EXPECT_TRUE(Eventually([&] { return Fixtures().empty(); }, 5s))
      << Fixtures().size() << " fixture processes outlived the host";
}

TEST_F(Faults, IdleConnectionFloodUnderASmallDescriptorLimit) {
  // The host under the usual soft and hard limit of 1,024 descriptors; this
  // test holds 2,000 connections, so it takes what it may.
  (void)platform::RaiseDescriptorLimit();
  Child host(dir_.string(), "/bin/sh", {"-c", "ulimit -n 1024 && exec " + kCore + " --base-path " + dir_.string()});
  ASSERT_TRUE(Eventually([] { return ControlPortOpen(); }));

  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
  for (int i = 0; i < 2000; ++i) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    asio::error_code ec;
    s->connect({asio::ip::make_address_v4("127.0.0.1"), 58425}, ec);
    if (!ec) idle.push_back(std::move(s));
    if (i % 500 == 499) {
      EXPECT_EQ(Cli({"ping"}), "success\n") << "after " << i + 1 << " idle connections";
    }
  }
  EXPECT_GT(idle.size(), 1500u);
  EXPECT_EQ(Cli({"ping"}), "success\n");
  idle.clear();
  EXPECT_EQ(Cli({"ping"}), "success\n");
  ::kill(host.Proc().Pid(), SIGTERM);
  EXPECT_EQ(host.Finish().exit.code, 0) << "the host survived and ended normally";

  int aboutConnections = 0;
  for (const auto& e : LogEntries()) aboutConnections += e.value("msg", "").find("connection") != std::string::npos;
  EXPECT_GT(aboutConnections, 0);
  EXPECT_LE(aboutConnections, 10) << "a flood gives a bounded number of log lines";
}

TEST_F(Faults, KillNineOfTheHostThenRestartEndsEveryLeftoverOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("p" + std::to_string(i));
    Define(names.back(), i % 2 == 1, true, {});
  }
  {
    Child host(dir_.string(), kCore, {"--base-path", dir_.string()});
    ASSERT_TRUE(Eventually([] { return ControlPortOpen(); }));
    ASSERT_TRUE(Eventually([&] { return Fixtures().size() == names.size(); })) << Fixtures().size();
    ASSERT_TRUE(Eventually([&] {
      return std::all_of(names.begin(), names.end(),
                         [&](const std::string& n) { return std::filesystem::exists(Path("pid/" + n + ".yaml.pid")); });
    }));
    (void)host.Proc().Kill();
    host.Finish();
  }
  std::set<int> old;
  for (const auto& f : Fixtures()) old.insert(f.pid);
  ASSERT_EQ(old.size(), names.size()) << "kill -9 of the host leaves its programs running";
  // Switched off while the host was down: its leftover must end all the same.
  Define("p0", false, false, {});

  Child host(dir_.string(), kCore, {"--base-path", dir_.string()});
  ASSERT_TRUE(Eventually([] { return ControlPortOpen(); }));
  auto oldOnes = [&] {
    int n = 0;
    for (const auto& f : Fixtures()) n += old.count(f.pid) != 0;
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return oldOnes() == 0 && Fixtures().size() == names.size() - 1; }))
      << oldOnes() << " old programs still run, " << Fixtures().size() << " in all";
  std::this_thread::sleep_for(1s);
  for (const auto& n : names) EXPECT_EQ(FixturesOf(n).size(), n == "p0" ? 0u : 1u) << n;
  ::kill(host.Proc().Pid(), SIGTERM);
  host.Finish();
  // The host's kill is sent before it ends; the kernel ends the process a moment later.
  EXPECT_TRUE(Eventually([&] { return Fixtures().empty(); }));
}

// kill -9 of the host a few milliseconds after a start or restart, before or
// after it wrote the pid file: the next host finds the program all the same,
// so there is never more than one copy, and none after the stop.
TEST_F(Faults, KillNineJustAfterAStartLeavesNoCopyTheNextHostDoesNotKnow) {
  Define("w", false, true, {});
  std::mt19937 random(12345);
  std::unique_ptr<Child> host;
  auto startHost = [&] {
    host = std::make_unique<Child>(dir_.string(), kCore, std::vector<std::string>{"--base-path", dir_.string()});
    ASSERT_TRUE(Eventually([] { return ControlPortOpen(); }));
  };
  startHost();
  for (int round = 0; round < 30; ++round) {
    ASSERT_TRUE(Eventually([&] { return FixturesOf("w").size() == 1; }, 10s))
        << "round " << round << ": " << FixturesOf("w").size() << " copies";
    (void)Cli({round % 2 == 0 ? "restart" : "stop", "w"});
    if (round % 2 == 1) (void)Cli({"start", "w"});
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    ::kill(host->Proc().Pid(), SIGKILL);
    host->Finish();
    startHost();
  }
  ASSERT_TRUE(Eventually([&] { return FixturesOf("w").size() == 1; }, 10s)) << FixturesOf("w").size() << " copies";
  ::kill(host->Proc().Pid(), SIGTERM);
  host->Finish();
  EXPECT_TRUE(Eventually([&] { return Fixtures().empty(); }));
}

// Started on a full disk, the host cannot write its token; its programs
// start all the same, and the channel comes up once there is room, without
// a restart.
TEST_F(Faults, AFullDiskAtStartCostsTheChannelOnlyUntilThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string base = Path("small");
  std::filesystem::create_directories(base);
  if (::mount("tarnik-test", base.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{base};
  std::filesystem::create_directories(base + "/data");
  std::ofstream(base + "/data/w.yaml") << "binary: " << kFixture << "\nargs:\n    - \"mark:" << Path("w.marks")
                                       << "\"\n    - forever\nenable: true\n";
  const std::string filler = base + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }
  Child host(dir_.string(), kCore, {"--base-path", base});
  // Its program runs: the start-up is past its token's first try, which
  // comes before the definitions are walked.
  ASSERT_TRUE(Eventually([&] { return Fixtures().size() == 1; }));
  auto ping = [&] { return RunCore(dir_.string(), {"cli", "--base-path", base, "ping"}).out; };
  EXPECT_NE(ping(), "success\n");
  std::filesystem::remove(filler);
  EXPECT_TRUE(Eventually([&] { return ping() == "success\n"; }, 10s)) << ping();
  ::kill(host.Proc().Pid(), SIGTERM);
  host.Finish();
}

TEST_F(Faults, LastOutputIsKeptWhenTheHostStops) {
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove_all(Path("logs"));
    std::filesystem::remove(Path("out.marks"));
    Define("out", false, true, {"write-mb:6", "out:END"});
    Child host(dir_.string(), kCore, {"--base-path", dir_.string()});
    ASSERT_TRUE(Eventually([] { return ControlPortOpen(); }));
    // The program has written everything; part of it may still be in the pipe.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("out.marks")); }));
    ::kill(host.Proc().Pid(), SIGINT);
    host.Finish();
    const std::string log = ReadText(Path("logs/out.log"));
    EXPECT_EQ(log.size(), 6u * 1048576 + 3) << "round " << round;
    EXPECT_TRUE(log.ends_with("END")) << "round " << round;
  }
}

TEST_F(Faults, HostileDefinitionFilesAreSkippedAndTheWalkGoesOn) {
  std::filesystem::create_directories(Path("data"));
  std::ofstream(Path("data/empty.yaml")).flush();
  std::ofstream(Path("data/dashes.yaml")) << "---\n";
  std::ofstream(Path("data/huge.yaml")) << "binary: " << kFixture << "\n#" << std::string(2 << 20, 'x') << "\n";
  ASSERT_EQ(::mkfifo(Path("data/fifo.yaml").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", Path("data/zero.yaml"));
  Define("good", false, true, {});
  Define("zz", false, true, {});

  Child host(dir_.string(), kCore, {"--base-path", dir_.string()});
  ASSERT_TRUE(Eventually([] { return ControlPortOpen(); })) << "a FIFO or /dev/zero must not hold up the start";
  ASSERT_TRUE(Eventually([&] { return FixturesOf("good").size() == 1 && FixturesOf("zz").size() == 1; }));
  ::kill(host.Proc().Pid(), SIGTERM);
  host.Finish();

  std::map<std::string, std::string> refused;
  int newWorkerFail = 0;
  for (const auto& e : LogEntries()) {
    if (e.value("msg", "") == "load config fail")
      refused[std::filesystem::path(e.value("path", "")).filename()] = e.value("error", "");
    newWorkerFail += e.value("msg", "") == "new worker fail";
  }
  EXPECT_EQ(refused["fifo.yaml"], "read " + Path("data/fifo.yaml") + ": not a regular file");
  EXPECT_EQ(refused["zero.yaml"], "read " + Path("data/zero.yaml") + ": not a regular file");
  EXPECT_EQ(refused["huge.yaml"], "read " + Path("data/huge.yaml") + ": larger than 1048576 bytes");
  EXPECT_EQ(newWorkerFail, 2) << "the empty file and the bare document marker have no program";
}

TEST_F(Faults, SecretsAndRefusedRequestsStayOutOfTheLog) {
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  // A program that cannot start logs its configuration, secrets masked.
  nlohmann::json req{{"Name", "tun"},
                     {"Binary", Path("missing")},
                     {"Env", {"API_KEY=s3cret-env"}},
                     {"Args", {"-addr", "srv", "-key", "s3cret-arg", "--token=s3cret-opt"}},
                     {"Enable", true}};
  EXPECT_EQ(Ask("new", req), "\"success\"");
  // A flood of large requests without the token: refused, logged a few times, by size.
  const std::string big = std::string(100 * 1024, 'A');
  for (int i = 0; i < 60; ++i) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), 58425});
    nlohmann::json m{{"Tp", "new"}, {"Content", big}, {"Token", "wrong"}};
    asio::error_code ec;
    asio::write(s, asio::buffer(m.dump() + "\n"), ec);
    std::string reply;
    asio::read(s, asio::dynamic_buffer(reply), ec);
    ASSERT_EQ(reply, "{\"Tp\":\"new\",\"Content\":\"\\\"unauthorized\\\"\"}\n");
  }
  // A client whose token is refused says so, also for the table.
  std::ofstream(Path("control.token")) << "not-the-token";
  EXPECT_EQ(Cli({}), "unauthorized\n");
  host.Stop();

  const std::string log = ReadText(Path("logs/core.log"));
  for (const char* secret : {"s3cret-env", "s3cret-arg", "s3cret-opt"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  EXPECT_NE(log.find("API_KEY=***"), std::string::npos);
  EXPECT_NE(log.find("\"-key\",\"***\""), std::string::npos);
  EXPECT_NE(log.find("--token=***"), std::string::npos);
  EXPECT_EQ(log.find(big.substr(0, 1000)), std::string::npos) << "refused content is never logged";
  int refusals = 0;
  for (const auto& e : LogEntries()) refusals += e.value("msg", "") == "unauthorized";
  EXPECT_GE(refusals, 1);
  EXPECT_LE(refusals, 21);
  EXPECT_LT(log.size(), 64u * 1024);
}

TEST_F(Faults, AProgramThatLeavesChildrenBehindDoesNotPileThemUp) {
  // Exits 0 at once (so it is restarted at once), leaving a child running.
  const std::string script = Path("daemon.sh");
  std::ofstream(script) << "#!/bin/sh\n" << kFixture << " mark:" << Path("daemon.marks") << " forever &\nsleep 0.1\n";
  ::chmod(script.c_str(), 0755);
  std::filesystem::create_directories(Path("data"));
  std::ofstream(Path("data/daemon.yaml"))
      << "binary: " << script << "\nlog-file: " << Path("logs/daemon.log") << "\nenable: true\n";
  Child host(dir_.string(), kCore, {"--base-path", dir_.string()});
  ASSERT_TRUE(Eventually([] { return ControlPortOpen(); }));
  ASSERT_TRUE(Eventually([&] { return Lines(ReadText(Path("daemon.marks"))).size() >= 10; }));
  // What each run left behind ended with it: never more than the last run's child.
  for (int i = 0; i < 20; ++i) {
    EXPECT_LE(Fixtures().size(), 1u);
    std::this_thread::sleep_for(50ms);
  }
  ::kill(host.Proc().Pid(), SIGTERM);
  host.Finish();
  // The host's kill is sent before it ends; the kernel ends the process a moment later.
  EXPECT_TRUE(Eventually([&] { return Fixtures().empty(); }));
}

}  // namespace

namespace {

int threadsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

}  // namespace

// Programs cost the host descriptors but no threads of their own: 300 of
// them run under the usual limit of 1,024 descriptors, the control channel
// still answers, and the host has as many threads as it has with three.
// When the workers use up the descriptors, the control channel still answers
// (it holds a few back), and the programs that found none fail naming the limit.
TEST_F(Faults, TheControlChannelAnswersWhenWorkersUseUpTheDescriptors) {
  for (int i = 0; i < 300; ++i) Define("w" + std::to_string(i), false, true, {});
  Child host(dir_.string(), "/bin/sh", {"-c", "ulimit -n 256 && exec " + kCore + " --base-path " + dir_.string()});
  ASSERT_TRUE(Eventually([] { return ControlPortOpen(); }));
  auto named = [&] {
    for (const auto& e : LogEntries()) {
      if (e.value("error", "").find("(the open-file limit is 256;") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually(named, 60s)) << "no start failed naming the limit; the host's log begins:\n"
                                      << ReadText(Path("logs/core.log")).substr(0, 3000);
  // Every request is answered at its first try, while the workers keep
  // taking and giving back the last descriptors: room is made only for a
  // client that is there, never by closing one that has just connected.
  for (int round = 0; round < 5; ++round) {
    EXPECT_NE(Cli({"ping"}).find("success"), std::string::npos) << "round " << round;
    EXPECT_NE(Cli({}).find("| running |"), std::string::npos) << "round " << round;
    // Success, or a failure that says why (the definition may not be writable then).
    const std::string o = Cli({"new", "--name", "extra", "--binary", kFixture});
    EXPECT_TRUE(!o.empty() && !o.starts_with("read data fail") && !o.starts_with("dial tcp fail")) << o;
  }
  ::kill(host.Proc().Pid(), SIGTERM);
  EXPECT_EQ(host.Finish().exit.code, 0);
  EXPECT_TRUE(Fixtures().empty()) << Fixtures().size() << " programs outlived the host";
}

TEST_F(Faults, ThreeHundredWorkersUnderASmallDescriptorLimit) {
  (void)platform::RaiseDescriptorLimit();
  auto runHost = [&](int workers) {
    for (int i = 0; i < workers; ++i) Define("w" + std::to_string(i), false, true, {});
    Child host(dir_.string(), "/bin/sh", {"-c", "ulimit -n 1024 && exec " + kCore + " --base-path " + dir_.string()});
    EXPECT_TRUE(Eventually([] { return ControlPortOpen(); }));
    EXPECT_TRUE(Eventually([&] { return static_cast<int>(Fixtures().size()) == workers; }, 60s))
        << Fixtures().size() << " of " << workers << " programs run";
    // Settled: nothing is being started or served.
    std::this_thread::sleep_for(1s);
    const int threads = threadsOf(host.Proc().Pid());
    const std::string table = Cli({});
    std::size_t running = 0;
    for (std::size_t at = 0; (at = table.find("| running |", at)) != std::string::npos; ++at) ++running;
    EXPECT_EQ(running, static_cast<std::size_t>(workers)) << table;
    ::kill(host.Proc().Pid(), SIGTERM);
    EXPECT_EQ(host.Finish().exit.code, 0);
    EXPECT_TRUE(Fixtures().empty()) << Fixtures().size() << " programs outlived the host";
    return threads;
  };

  const int few = runHost(3);
  std::filesystem::remove(Path("logs/core.log"));
  const int many = runHost(300);
  EXPECT_EQ(many, few) << "threads of the host with 3 workers and with 300";
  for (const auto& e : LogEntries()) {
    EXPECT_NE(e.value("level", ""), "ERROR") << e.dump();
  }
}
