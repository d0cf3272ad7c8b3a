/*
 * Checks the systemd side of the service against a scripted systemctl in a temporary directory, so
 * that the unit text, the sequence of systemctl calls and the error strings are all compared
 * exactly. The first two tests only build unit text from a Definition; the fixture's tests pass
 * sd_ to the operations, steer the script through files placed beside it beforehand and read its
 * call log afterwards. The last test needs real signals, so it calls Run in child processes whose
 * exit codes carry the verdict.
 */
#include "support/platform/service-posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/testdir.h"

namespace platform::service {
namespace {

using testing_support::Lines;
using testing_support::ReadText;

// kShow, UnitFile and the expected messages spell this name out by hand, so a change here has to
// be made there too.
const std::string kName = "tarnik-client-service";
// The script logs its arguments joined by blanks, so this is one whole line of the call log. In
// the expected sequences below it comes first, before anything that changes the unit.
const std::string kShow = "show -p LoadState -p ActiveState tarnik-client-service.service";

// No systemd can run on a build machine, so systemctl is stood in for by a
// script: it records each call, answers "show" from the file "state" (an
// unknown unit without it) and fails a verb whose file "fail-<verb>" exists,
// printing that file to stderr.
constexpr char kFakeSystemctl[] = R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
if [ -f "$d/fail-$1" ]; then cat "$d/fail-$1" >&2; exit 1; fi
if [ "$1" = show ]; then
  if [ -f "$d/state" ]; then cat "$d/state"; else printf 'LoadState=not-found\nActiveState=inactive\n'; fi
fi
exit 0
)";

// Gives each test its own script, a unit directory and a directory that stands for a booted
// systemd. Until a state file is written the script reports the unit as unknown, so a test that
// prepares nothing starts from a service that is not installed.
class ServiceTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(Path("units"));
    std::filesystem::create_directories(Path("booted"));
    // The script takes its directory from $0, so the call log, the state and the fail files have
    // to lie beside it. It must exist before chmod can make it executable.
    Write("systemctl", kFakeSystemctl);
    ::chmod(Path("systemctl").c_str(), 0755);
    // In order: the command to run, the directory that receives unit files, and the directory
    // whose absence means that systemd is not running.
    sd_ = {Path("systemctl"), Path("units"), Path("booted")};
  }

  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // the script can read it. An existing file is truncated, which lets a test replace the state
  // between calls.
  void Write(const std::string& tail, const std::string& text) { std::ofstream(Path(tail), std::ios::binary) << text; }
  void SetState(const std::string& load, const std::string& active) {
    Write("state", "LoadState=" + load + "\nActiveState=" + active + "\n");
  }
  // The script appends, so the log grows through a whole test unless the file is removed.
  std::vector<std::string> Calls() { return Lines(ReadText(Path("calls"))); }
  std::string UnitFile() { return Path("units/tarnik-client-service.service"); }

  Systemd sd_;
};

Definition definitionOf(std::string program, std::vector<std::string> args) {
  return {kName, std::move(program), std::move(args)};
}

// Flattens success and failure into one string, so a single comparison checks both whether a call
// failed and with which message, and a mismatch prints that message.
std::string errorOf(const support::Status& s) { return s ? "" : s.error().Text(); }

// The whole text is compared, so the order of the settings and the blank lines between sections
// count too. Words with a blank are quoted while eu-1 stays bare, and the percent sign is doubled
// because systemd would otherwise read it as the start of a specifier.
TEST(ServiceUnit, Text) {
  auto def =
      definitionOf("/opt/tarnik app/data/core/core", {"--base-path", "/opt/tarnik app/data/core", "eu-1", "key 100%"});
  // Without the manual page installed the unit names none.
  EXPECT_EQ(UnitText(def).find("Documentation="), std::string::npos);
  EXPECT_EQ(
      UnitText(def, true),
      "[Unit]\n"
      "Description=tarnik supervisor service\n"
      "Documentation=man:tarnik-core(1)\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=\"/opt/tarnik app/data/core/core\" --base-path \"/opt/tarnik app/data/core\" eu-1 \"key 100%%\"\n"
      "Restart=on-failure\n"
      "RestartSec=10\n"
      "KillMode=mixed\n"
      "TimeoutStopSec=30\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n");
}

// Quoting and escaping are separate matters: 50% becomes 50%% without quotes, while a blank brings
// quotes without any escape. A tab stays as it is inside the quotes, but a line break is written
// as \n, since a real one would end the setting. A lone semicolon is quoted because systemd takes
// a bare one as the separator between two commands.
TEST(ServiceUnit, QuotesWordsAsSystemdSplitsThem) {
  struct Case {
    std::string program, arg, exec;
  };
  const Case cases[] = {
      {"/bin/core", "plain", "/bin/core plain"},
      {"/bin/core", "", "/bin/core \"\""},
      {"/bin/core", "a b", "/bin/core \"a b\""},
      {"/bin/core", "a\tb", "/bin/core \"a\tb\""},
      {"/bin/core", "say \"hi\"", R"(/bin/core "say \"hi\"")"},
      {"/bin/core", R"(C:\x)", R"(/bin/core "C:\\x")"},
      {"/bin/core", "it's", "/bin/core \"it's\""},
      {"/bin/core", "a\nb", R"(/bin/core "a\nb")"},
      {"/bin/core", "50%", "/bin/core 50%%"},
      {"/bin/core", "$HOME", "/bin/core $$HOME"},
      {"/bin/core", "100% of $x", "/bin/core \"100%% of $$x\""},
      {"/bin/core", ";", "/bin/core \";\""},
      // The program's path is never searched for variables.
      {"/opt/a$b%c/core", "x", "/opt/a$b%%c/core x"},
  };
  for (const auto& c : cases) {
    std::string text = UnitText(definitionOf(c.program, {c.arg}));
    // The line breaks on both sides make the match cover the complete line, so a stray word or
    // escape at its end fails the case.
    EXPECT_NE(text.find("\nExecStart=" + c.exec + "\n"), std::string::npos) << c.arg << "\n" << text;
  }
}

// No state file is written between the two calls, so the script still answers not-found the second
// time; the unit file left by the first call is what has to stop the second.
TEST_F(ServiceTest, RegisterTwiceFails) {
  auto def = definitionOf("/opt/core", {"--base-path", "/opt"});
  ASSERT_TRUE(Register(sd_, def));
  EXPECT_EQ(ReadText(UnitFile()), UnitText(def));
  struct stat st {};
  ASSERT_EQ(::stat(UnitFile().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so nothing but
  // rw-r--r-- passes.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  EXPECT_EQ(errorOf(Register(sd_, def)), "service tarnik-client-service already exists");
}

// The reverse of the test above: no unit file exists, and systemd's knowledge of the unit must be
// enough to refuse, without a file being left behind.
TEST_F(ServiceTest, RegisterFailsWhenSystemdKnowsTheUnit) {
  SetState("loaded", "inactive");
  EXPECT_EQ(errorOf(Register(sd_, definitionOf("/opt/core", {}))), "service tarnik-client-service already exists");
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
}

// The single show call proves that neither disable nor daemon-reload is tried for a unit that is
// unknown and has no file.
TEST_F(ServiceTest, RemoveWhenNotInstalledFails) {
  EXPECT_EQ(errorOf(Remove(sd_, kName)), "service tarnik-client-service is not installed");
  EXPECT_EQ(Calls(), std::vector<std::string>{kShow});
}

// Runs each operation from a prepared state and compares its error, its systemctl calls in order
// and whether the unit file is there afterwards. The failure cases fix how far each operation
// goes: a failed enable takes the new file away again and reloads a second time, whereas a failed
// disable stops at once and keeps the file.
TEST_F(ServiceTest, CallSequences) {
  using Op = std::function<support::Status(const Systemd&)>;
  // The lambdas bring operations with different parameters to one signature, so that a single
  // table can hold them.
  Op reg = [](const Systemd& sd) { return Register(sd, definitionOf("/opt/core", {"--base-path", "/opt"})); };
  Op remove = [](const Systemd& sd) { return Remove(sd, kName); };
  Op start = [](const Systemd& sd) { return Start(sd, kName); };
  Op stop = [](const Systemd& sd) { return StopAndWait(sd, kName); };
  const std::string unit = "tarnik-client-service.service";
  struct Case {
    std::string what;
    Op op;
    std::string load, active;  // empty: an unknown unit
    bool unitFile;             // the unit file exists before
    // The expected error is this text without its trailing line break, where it has one.
    std::string failVerb, failText;
    std::vector<std::string> calls;
    std::string error;
    bool unitFileAfter;
  };
  // Start is refused for active and activating units but goes ahead for deactivating and failed
  // ones; stop is refused for inactive and failed units but goes ahead for activating and
  // deactivating ones. An unknown unit is not refused beforehand by either: the verb is still run,
  // and systemctl's own message becomes the error.
  const Case cases[] = {
      {"register", reg, "", "", false, "", "", {kShow, "daemon-reload", "enable " + unit}, "", true},
      {"register, enable fails",
       reg,
       "",
       "",
       false,
       "enable",
       "Failed to enable unit: Access denied\n",
       {kShow, "daemon-reload", "enable " + unit, "daemon-reload"},
       "Failed to enable unit: Access denied",
       false},
      {"remove stopped",
       remove,
       "loaded",
       "inactive",
       true,
       "",
       "",
       {kShow, "disable " + unit, "daemon-reload"},
       "",
       false},
      {"remove running",
       remove,
       "loaded",
       "active",
       true,
       "",
       "",
       {kShow, "disable " + unit, "daemon-reload"},
       "",
       false},
      {"remove, file only", remove, "", "", true, "", "", {kShow, "disable " + unit, "daemon-reload"}, "", false},
      {"remove, disable fails",
       remove,
       "loaded",
       "inactive",
       true,
       "disable",
       "Failed to disable unit: Access denied",
       {kShow, "disable " + unit},
       "Failed to disable unit: Access denied",
       true},
      {"start", start, "loaded", "inactive", true, "", "", {kShow, "start " + unit}, "", true},
      {"start failed", start, "loaded", "failed", true, "", "", {kShow, "start " + unit}, "", true},
      {"start stopping", start, "loaded", "deactivating", true, "", "", {kShow, "start " + unit}, "", true},
      {"start running",
       start,
       "loaded",
       "active",
       true,
       "",
       "",
       {kShow},
       "An instance of the service is already running.",
       true},
      {"start starting",
       start,
       "loaded",
       "activating",
       true,
       "",
       "",
       {kShow},
       "An instance of the service is already running.",
       true},
      {"start fails",
       start,
       "",
       "",
       false,
       "start",
       "Failed to start tarnik-client-service.service: Unit tarnik-client-service.service not found.\n",
       {kShow, "start " + unit},
       "Failed to start tarnik-client-service.service: Unit tarnik-client-service.service not found.",
       false},
      {"stop running", stop, "loaded", "active", true, "", "", {kShow, "stop " + unit}, "", true},
      {"stop starting", stop, "loaded", "activating", true, "", "", {kShow, "stop " + unit}, "", true},
      {"stop stopping", stop, "loaded", "deactivating", true, "", "", {kShow, "stop " + unit}, "", true},
      {"stop stopped", stop, "loaded", "inactive", true, "", "", {kShow}, "The service has not been started.", true},
      {"stop failed", stop, "loaded", "failed", true, "", "", {kShow}, "The service has not been started.", true},
      {"stop unknown",
       stop,
       "",
       "",
       false,
       "stop",
       "Failed to stop tarnik-client-service.service: Unit tarnik-client-service.service not loaded.\n",
       {kShow, "stop " + unit},
       "Failed to stop tarnik-client-service.service: Unit tarnik-client-service.service not loaded.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory. Without this the logged calls would pile up, and the unit
    // file left by "register" would make the next case fail as already existing. Removing a file
    // that is not there is no error.
    for (const char* f : {"calls", "state", "units/tarnik-client-service.service"}) std::filesystem::remove(Path(f));
    for (const auto& f : std::filesystem::directory_iterator(dir_)) {
      if (f.path().filename().string().starts_with("fail-")) std::filesystem::remove(f.path());
    }
    if (!c.load.empty()) SetState(c.load, c.active);
    if (c.unitFile) Write("units/tarnik-client-service.service", "[Unit]\n");
    if (!c.failVerb.empty()) Write("fail-" + c.failVerb, c.failText);

    EXPECT_EQ(errorOf(c.op(sd_)), c.error);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(std::filesystem::exists(UnitFile()), c.unitFileAfter);
  }
}

// Each case overwrites the state file of the one before, so nothing needs clearing. The masked
// case shows that a unit which cannot be started still counts as installed.
TEST_F(ServiceTest, QueryMapsUnitStates) {
  struct Case {
    std::string load, active;
    State want;
  };
  const Case cases[] = {
      {"not-found", "inactive", State::NotInstalled},
      {"loaded", "active", State::Running},
      {"loaded", "reloading", State::Running},
      {"loaded", "activating", State::Running},
      // Stopping counts as stopped, as a stop-pending service does.
      {"loaded", "deactivating", State::Stopped},
      {"loaded", "inactive", State::Stopped},
      {"loaded", "failed", State::Stopped},
      {"masked", "inactive", State::Stopped},
  };
  for (const auto& c : cases) {
    SetState(c.load, c.active);
    auto st = Query(sd_, kName);
    // This has to end the test on failure, because the next check dereferences the result, which
    // then holds no state.
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(*st, c.want) << c.load << "/" << c.active;
  }

  // The script looks for the fail file first, so it wins over the state file left by the last
  // case. Query must pass the error on and not take it for a missing unit.
  Write("fail-show", "Failed to connect to bus: No such file or directory\n");
  auto st = Query(sd_, kName);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Failed to connect to bus: No such file or directory");
}

// The script is still in place and would answer, so the missing call log proves that each
// operation gives up before it runs systemctl.
TEST_F(ServiceTest, WithoutSystemdEveryOperationFails) {
  std::filesystem::remove(Path("booted"));
  const std::string want = "systemd is not running on this machine";
  EXPECT_EQ(errorOf(Register(sd_, definitionOf("/opt/core", {}))), want);
  EXPECT_EQ(errorOf(Remove(sd_, kName)), want);
  EXPECT_EQ(errorOf(Start(sd_, kName)), want);
  EXPECT_EQ(errorOf(StopAndWait(sd_, kName)), want);
  auto st = Query(sd_, kName);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), want);
  EXPECT_FALSE(std::filesystem::exists(Path("calls")));
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
}

// The unit file is named after the service, so a name such as a/b must be refused, and before the
// first systemctl call, as the missing log shows.
TEST_F(ServiceTest, NameThatIsNoFileNameFails) {
  for (std::string name : {"", "..", "a/b"}) {
    EXPECT_EQ(errorOf(Start(sd_, name)), "invalid service name \"" + name + "\"");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("calls")));
}

// Runs the host and has a thread made by start send `sig` to the process;
// exits 7 when Run returned after calling stop.
[[noreturn]] void runUntil(int sig) {
  std::atomic<bool> started{false}, stopped{false};
  std::thread sender;
  Program program{[&] {
                    started = true;
                    // This thread inherits the mask; were it not blocked here,
                    // the signal would end the process by its default action.
                    sender = std::thread([sig] { ::kill(::getpid(), sig); });
                  },
                  [&] { stopped = true; }};
  // For a signal that ends the host at once the process exits inside this call, and nothing below
  // it runs.
  auto done = Run(kName, program);
  sender.join();
  // _Exit skips destructors and exit handlers, so the child ends with exactly this code: 1 if Run
  // failed or either half was not called.
  std::_Exit(done && started && stopped ? 7 : 1);
}

TEST(ServiceRun, SignalsEndTheHost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int sig;
    int exitCode;  // 7: stop ran and Run returned; 0: ended at once, without stop
  };
  // ExitedWithCode accepts a normal exit only, so the 0 for SIGHUP also rules out death by the
  // signal's default action.
  const Case cases[] = {{SIGINT, 7}, {SIGTERM, 7}, {SIGHUP, 0}};
  for (const auto& c : cases) {
    EXPECT_EXIT(runUntil(c.sig), ::testing::ExitedWithCode(c.exitCode), "") << ::strsignal(c.sig);
  }
}

}  // namespace
}  // namespace platform::service
