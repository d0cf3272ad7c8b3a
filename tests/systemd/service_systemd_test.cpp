// core's Linux service against a real systemd: one container booted for
// this program (container.h), every command run inside it. Skipped, with
// the reason, where no container can be booted.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "support/text.h"
#include "tests/systemd/container.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::kFixture;
using testing_support::Output;
using testing_support::SystemdContainer;

const std::string kCore = std::string(TARNIK_BIN_DIR) + "/core";
const std::string kWeb = std::string(TARNIK_BIN_DIR) + "/tarnik-web";
const std::string kUnit = "tarnik-client-service.service";
const std::string kUnitFile = "/etc/systemd/system/" + kUnit;
const std::string kBase = "/var/lib/tarnik-test";

// The one container of this program; null when none could be booted.
SystemdContainer* box = nullptr;
std::string unavailable;

class Container : public ::testing::Environment {
 public:
  void SetUp() override {
    unavailable = testing_support::ContainerUnavailable();
    if (!unavailable.empty()) {
      // CTest reads this line to count the program as skipped.
      std::cout << "real systemd skipped: " << unavailable << std::endl;
      return;
    }
    container_ = std::make_unique<SystemdContainer>();
    // A Debian root that cannot be built or booted here says nothing about
    // core: the machine is counted as one where a real systemd cannot run.
    auto booted = container_->Boot();
    if (!booted) {
      unavailable = "the container did not boot: " + booted.error().Text();
      std::cout << "real systemd skipped: " << unavailable << std::endl;
      container_.reset();
      return;
    }
    box = container_.get();
  }
  void TearDown() override {
    box = nullptr;
    if (!container_) return;
    auto off = container_->PowerOff();
    EXPECT_TRUE(off) << off.error().Text();
    container_.reset();
  }

 private:
  std::unique_ptr<SystemdContainer> container_;
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Container);

class RealSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    ASSERT_NE(box, nullptr) << "the container did not boot";
    Clean();
  }
  void TearDown() override {
    if (box) Clean();
  }
  // Whatever a test left behind goes before the next one.
  void Clean() {
    (void)Core({"stop"});
    (void)Core({"uninstall"});
    box->Sh("systemctl reset-failed; rm -rf " + kBase);
  }

  // One core command inside, against the test's base path; its standard output.
  std::string Core(std::vector<std::string> args) {
    args.insert(args.begin(), kCore);
    args.push_back("--base-path");
    args.push_back(kBase);
    Output o = box->Run(std::move(args));
    EXPECT_EQ(o.err, "");
    return o.out;
  }
  std::string Trimmed(const std::string& script) { return support::Trim(box->Sh(script)); }
  std::string Property(const std::string& name) { return Trimmed("systemctl show -p " + name + " --value " + kUnit); }
  // The process ids of the running fixtures, in one line.
  std::string Fixtures() { return Trimmed("pgrep -x tarnik-fixture | sort -n | tr '\\n' ' '"); }
  int FixtureCount() { return std::stoi("0" + Trimmed("pgrep -c -x tarnik-fixture")); }
  bool Pings() { return Core({"cli", "ping"}) == "success\n"; }
};

TEST_F(RealSystemd, VerbsThroughTheServiceLife) {
  EXPECT_EQ(Core({"install"}), "install success\n");
  // systemd reads unknown keys and bad values as warnings only.
  Output verify = box->Run({"systemd-analyze", "verify", kUnitFile});
  EXPECT_TRUE(verify.exit.Success()) << verify.exit.Text();
  EXPECT_EQ(verify.err, "");
  EXPECT_EQ(Trimmed("systemctl is-enabled " + kUnit), "enabled");
  EXPECT_EQ(Core({"install"}), "install fail, service tarnik-client-service already exists\n");

  EXPECT_EQ(Core({"start"}), "start success\n");
  EXPECT_EQ(Core({"start"}), "start fail, An instance of the service is already running.\n");
  ASSERT_TRUE(Eventually([&] { return Pings(); }));

  std::string log = kBase + "/fx.log";
  EXPECT_EQ(Core({"cli", "new", "--name", "fx", "--binary", kFixture, "--args", "outln:hello", "--args", "forever",
                  "--log-file", log, "--enable"}),
            "success\n");
  EXPECT_TRUE(Eventually([&] { return box->Sh("cat " + log) == "hello\n"; }));
  // The program runs under the service, in its control group.
  std::string first = Fixtures();
  ASSERT_EQ(FixtureCount(), 1) << first;
  EXPECT_NE(box->Sh("cat /proc/" + first + "/cgroup").find("/system.slice/" + kUnit), std::string::npos);

  EXPECT_EQ(Core({"restart"}), "restart success\n");
  ASSERT_TRUE(Eventually([&] { return Pings(); }));
  EXPECT_TRUE(Eventually([&] { return FixtureCount() == 1 && Fixtures() != first; })) << Fixtures();

  EXPECT_EQ(Core({"stop"}), "stop success\n");
  EXPECT_EQ(Fixtures(), "");
  EXPECT_EQ(Property("ActiveState"), "inactive");
  EXPECT_EQ(Property("Result"), "success");
  EXPECT_EQ(Core({"stop"}), "stop fail, The service has not been started.\n");
  EXPECT_EQ(Core({"restart"}), "restart fail, The service has not been started.\n");
  EXPECT_EQ(Property("ActiveState"), "inactive");

  EXPECT_EQ(Core({"uninstall"}), "uninstall success\n");
  EXPECT_EQ(Trimmed("test -e " + kUnitFile + " && echo there || echo gone"), "gone");
  Output status = box->Run({"systemctl", "status", kUnit});
  EXPECT_EQ(status.exit.code, 4);
  EXPECT_EQ(status.err, "Unit " + kUnit + " could not be found.\n");
  EXPECT_EQ(Core({"uninstall"}), "uninstall fail, service tarnik-client-service is not installed\n");
}

TEST_F(RealSystemd, HostKilledIsStartedAgainWithoutDuplicates) {
  ASSERT_EQ(Core({"install"}), "install success\n");
  ASSERT_EQ(Core({"start"}), "start success\n");
  ASSERT_TRUE(Eventually([&] { return Pings(); }));
  ASSERT_EQ(Core({"cli", "new", "--name", "fx", "--binary", kFixture, "--args", "forever", "--enable"}), "success\n");
  ASSERT_TRUE(Eventually([&] { return FixtureCount() == 1; }));
  std::string oldProgram = Fixtures();
  std::string oldHost = Property("MainPID");
  ASSERT_NE(oldHost, "0");
  EXPECT_EQ(box->Sh("cat " + kBase + "/pid/fx.yaml.pid"), oldProgram);

  box->Sh("kill -9 " + oldHost);
  // systemd starts it again after the unit's delay; the pid file of the
  // killed host is still there for the new one to look at.
  ASSERT_TRUE(Eventually([&] { return Property("NRestarts") == "1" && Pings(); }, 60s));
  EXPECT_NE(Property("MainPID"), oldHost);
  ASSERT_TRUE(Eventually([&] { return FixtureCount() == 1 && Fixtures() != oldProgram; })) << Fixtures();
  EXPECT_EQ(Trimmed("kill -0 " + oldProgram + " 2>/dev/null && echo alive || echo gone"), "gone");
  EXPECT_EQ(box->Sh("cat " + kBase + "/pid/fx.yaml.pid"), Fixtures());
  // No second copy turns up once the host has settled.
  EXPECT_NE(Core({"cli", "status"}).find("| fx "), std::string::npos);
  EXPECT_EQ(FixtureCount(), 1) << Fixtures();
  EXPECT_EQ(Core({"stop"}), "stop success\n");
  EXPECT_EQ(Fixtures(), "");
}

// What logrotate or an administrator sends (SIGHUP) does not end the
// service; its lines reach the journal with their level as the priority,
// without colour codes and with the source paths as the project names them.
TEST_F(RealSystemd, SighupIsIgnoredAndTheJournalGetsEachLinesLevel) {
  ASSERT_EQ(Core({"install"}), "install success\n");
  ASSERT_EQ(Core({"start"}), "start success\n");
  ASSERT_TRUE(Eventually([&] { return Pings(); }));
  const std::string host = Property("MainPID");
  for (int i = 0; i < 2; ++i) box->Sh("systemctl kill -s HUP " + kUnit);
  EXPECT_TRUE(Pings());
  EXPECT_EQ(Property("MainPID"), host);
  EXPECT_EQ(Property("ActiveState"), "active");
  EXPECT_EQ(Property("NRestarts"), "0");

  ASSERT_EQ(Core({"cli", "new", "--name", "gone", "--binary", kBase + "/no-such-program", "--enable"}), "success\n");
  const std::string errors = "journalctl -q -o cat -p err -u " + kUnit;
  ASSERT_TRUE(Eventually([&] { return box->Sh(errors).find("worker start fail") != std::string::npos; }))
      << box->Sh("journalctl -q -o cat -u " + kUnit);
  const std::string all = box->Sh("journalctl -q -o cat -u " + kUnit);
  EXPECT_EQ(box->Sh(errors).find("read sock packet"), std::string::npos) << "info lines are not errors";
  EXPECT_EQ(all.find("\x1b["), std::string::npos) << "no colour codes in the journal";
  EXPECT_NE(all.find("\tcore/cmd/service/"), std::string::npos) << all.substr(0, 400);
  EXPECT_EQ(all.find("\t/"), std::string::npos) << "no build machine's paths";
  EXPECT_EQ(Core({"stop"}), "stop success\n");
}

TEST_F(RealSystemd, StopEndsProgramsThatIgnoreTheInterruptWithinTheUnitsTimeout) {
  // Twelve enabled definitions, started side by side as the host starts.
  box->Sh("mkdir -p " + kBase + "/data && for i in $(seq 0 11); do printf 'binary: " + kFixture +
          "\\nargs:\\n    - ignore-int\\n    - forever\\nenable: true\\n' > " + kBase + "/data/deaf$i.yaml; done");
  ASSERT_EQ(Core({"install"}), "install success\n");
  ASSERT_EQ(Core({"start"}), "start success\n");
  ASSERT_TRUE(Eventually([&] { return Pings(); }));
  ASSERT_TRUE(Eventually([&] { return FixtureCount() == 12; })) << Fixtures();
  // The host's worst stop: a request still being carried out (a restart of a
  // program that ignores the interrupt) finishes first, then every program
  // gets its grace side by side.
  std::string restarted;
  std::thread restart([&] { restarted = Core({"cli", "restart", "deaf0"}); });
  EXPECT_TRUE(Eventually(
      [&] { return box->Sh("journalctl -q -o cat -u " + kUnit).find("\"Tp\": \"restart\"") != std::string::npos; }));
  EXPECT_EQ(Core({"stop"}), "stop success\n");
  restart.join();
  EXPECT_EQ(restarted, "success\n");
  // The host ended them itself: systemd did not have to kill anything after the timeout.
  EXPECT_EQ(Property("Result"), "success");
  // For the record only: how long the stop took, against the unit's TimeoutStopSec.
  std::string began = Property("ActiveExitTimestampMonotonic"), ended = Property("InactiveEnterTimestampMonotonic");
  if (!began.empty() && !ended.empty()) {
    RecordProperty("stop_ms", std::to_string((std::stoll(ended) - std::stoll(began)) / 1000));
    std::cout << "stop took " << (std::stoll(ended) - std::stoll(began)) / 1000 << " ms (TimeoutStopSec "
              << Property("TimeoutStopUSec") << ")" << std::endl;
  }
  EXPECT_EQ(Property("ActiveState"), "inactive");
  EXPECT_EQ(Fixtures(), "");
  std::string journal = box->Sh("journalctl -q -o cat -u " + kUnit);
  EXPECT_EQ(journal.find("State 'stop-sigterm' timed out"), std::string::npos) << journal;
}

// The manager's service panel calls through tarnik-web inside the container,
// with its own copy of core under its data folder.
TEST_F(RealSystemd, ManagerServiceCallsThroughTheWebBackend) {
#ifndef TARNIK_WITH_WEB
  GTEST_SKIP() << "built without the manager";
#endif
  const std::string home = "/var/lib/tarnik-web";
  box->Sh("rm -rf " + home + " && mkdir -p " + home);
  Output web = box->Run({"systemd-run", "--unit=tarnik-web-test", "--working-directory=" + home, "-p",
                         "StandardOutput=file:" + home + "/web.out", kWeb, "--listen", "127.0.0.1:8123"});
  ASSERT_TRUE(web.exit.Success()) << web.err;
  std::string token;
  ASSERT_TRUE(Eventually([&] {
    std::string line = box->Sh("cat " + home + "/web.out");
    auto at = line.find("?token=");
    if (at == std::string::npos) return false;
    // The printed token buys the run's secret once, as the page's trade does.
    token = box->Run({"curl", "-s", "-X", "POST", "-H", "Authorization: Bearer " + line.substr(at + 7, 32),
                      "http://127.0.0.1:8123/_tarnik/session"})
                .out;
    return token.size() == 32;
  })) << box->Sh("journalctl -q -o cat -u tarnik-web-test");
  auto call = [&](const std::string& op) {
    return box
        ->Run({"curl", "-s", "-H", "Authorization: Bearer " + token, "-X", "POST", "-d", "[]",
               "http://127.0.0.1:8123/bind/components/Service/" + op})
        .out;
  };

  EXPECT_EQ(call("ServiceStatus"), "0");
  EXPECT_EQ(call("ServiceInstall"), "1");
  EXPECT_EQ(call("ServiceStatus"), "2");
  EXPECT_EQ(call("ServiceStart"), "1");
  EXPECT_EQ(call("ServiceStatus"), "1");

  // A program that ignores the interrupt keeps the service stopping for the
  // host's grace period: a stopping service counts as stopped.
  const std::string core = home + "/data/core/core";
  ASSERT_TRUE(Eventually([&] { return box->Run({core, "cli", "ping"}).out == "success\n"; }));
  ASSERT_EQ(box->Run({core, "cli", "new", "--name", "deaf", "--binary", kFixture, "--args", "ignore-int", "--args",
                      "forever", "--enable"})
                .out,
            "success\n");
  ASSERT_TRUE(Eventually([&] { return FixtureCount() == 1; }));
  std::string stopped;
  std::thread stop([&] { stopped = call("ServiceStop"); });
  bool seen = Eventually([&] {
    std::string before = Property("ActiveState");
    std::string status = call("ServiceStatus");
    std::string after = Property("ActiveState");
    if (before != "deactivating" || after != "deactivating") return false;
    EXPECT_EQ(status, "2");
    return true;
  });
  stop.join();
  EXPECT_TRUE(seen) << "the service was never seen stopping";
  EXPECT_EQ(stopped, "1");
  EXPECT_EQ(call("ServiceStatus"), "2");
  EXPECT_EQ(Fixtures(), "");

  EXPECT_EQ(call("ServiceUninstall"), "1");
  EXPECT_EQ(call("ServiceStatus"), "0");
  EXPECT_EQ(call("ServiceStop"), "0");
  box->Run({"systemctl", "stop", "tarnik-web-test"});
}

// Installed and enabled, then powered off: the next boot starts the host
// without any command. This test boots containers of its own that keep
// their changes in one folder across the two boots.
TEST_F(RealSystemd, EnabledServiceRunsAfterBoot) {
  std::string upper = testing_support::NewTempDir("tarnik-boot");
  ASSERT_FALSE(upper.empty());
  {
    SystemdContainer first(upper);
    auto booted = first.Boot();
    ASSERT_TRUE(booted) << booted.error().Text();
    EXPECT_EQ(first.Run({kCore, "install", "--base-path", kBase}).out, "install success\n");
    EXPECT_EQ(support::Trim(first.Sh("systemctl is-active " + kUnit)), "inactive");
    auto off = first.PowerOff();
    ASSERT_TRUE(off) << off.error().Text();
  }
  {
    SystemdContainer second(upper);
    auto booted = second.Boot();
    ASSERT_TRUE(booted) << booted.error().Text();
    EXPECT_EQ(support::Trim(second.Sh("systemctl is-active " + kUnit)), "active");
    EXPECT_TRUE(Eventually([&] {
      return second.Run({kCore, "cli", "ping", "--base-path", kBase}).out == "success\n";
    }));
    auto off = second.PowerOff();
    EXPECT_TRUE(off) << off.error().Text();
  }
  std::filesystem::remove_all(upper);
}

}  // namespace
