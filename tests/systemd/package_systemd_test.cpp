// The Debian package against a real systemd: installed with apt from the
// built file (quietly, its manual pages and completion in place, its
// launchers refusing other users), the service installed and started through
// tarnik-web's bound calls, a Worker entry running under the unit, restarted
// by an upgrade, again after a reboot, and nothing left after removal and
// purge with tarnik-web still running. Skipped, with the reason, where no
// container can be booted or no package was built (scripts/package.sh).

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "support/text.h"
#include "tests/systemd/container.h"

namespace {

using testing_support::Eventually;
using testing_support::kFixture;
using testing_support::SystemdContainer;

const std::string kPackages = TARNIK_PACKAGES_DIR;
const std::string kDeb = kPackages + "/tarnik_" TARNIK_VERSION "_amd64.deb";
const std::string kUnit = "tarnik-client-service.service";

// tarnik-web as the package's launcher starts it, in a transient unit so it
// outlives the command that starts it; its bound calls through curl.
class Web {
 public:
  explicit Web(SystemdContainer& box) : box_(box) {}
  bool Start() {
    auto o = box_.Run({"systemd-run", "--unit=tarnik-web-pkg", "-p", "StandardOutput=file:/run/web.out",
                       "/usr/bin/tarnik-web", "--listen", "127.0.0.1:8123"});
    if (!o.exit.Success()) return false;
    return Eventually([&] {
      std::string line = box_.Sh("cat /run/web.out 2>/dev/null");
      auto at = line.find("?token=");
      if (at == std::string::npos) return false;
      // The printed token buys the run's secret once, as the page's trade does.
      token_ = box_.Run({"curl", "-s", "-X", "POST", "-H", "Authorization: Bearer " + line.substr(at + 7, 32),
                         "http://127.0.0.1:8123/_tarnik/session"})
                   .out;
      return token_.size() == 32;
    });
  }
  std::string Call(const std::string& object, const std::string& op, const std::string& args = "[]") {
    return box_
        .Run({"curl", "-s", "-H", "Authorization: Bearer " + token_, "-X", "POST", "--data-binary", args,
              "http://127.0.0.1:8123/bind/components/" + object + "/" + op})
        .out;
  }
  void Stop() { box_.Run({"systemctl", "stop", "tarnik-web-pkg"}); }

 private:
  SystemdContainer& box_;
  std::string token_;
};

std::string Trimmed(SystemdContainer& box, const std::string& script) { return support::Trim(box.Sh(script)); }

// The fixtures running in the service's cgroup, one pid a line.
std::string FixturesOfTheUnit(SystemdContainer& box) {
  return Trimmed(box, "for p in $(pgrep -x tarnik-fixture); do grep -q " + kUnit + " /proc/$p/cgroup && echo $p; done");
}

TEST(DebianPackage, InstallServiceRebootRemoveAndPurge) {
  if (std::string why = testing_support::ContainerUnavailable(); !why.empty()) {
    std::cout << "real systemd skipped: " << why << std::endl;
    GTEST_SKIP() << why;
  }
  if (!std::filesystem::exists(kDeb)) {
    std::cout << "package test skipped: no " << kDeb << " (scripts/package.sh builds it)" << std::endl;
    GTEST_SKIP();
  }
  std::string upper = testing_support::NewTempDir("tarnik-package");
  ASSERT_FALSE(upper.empty());
  {
    SystemdContainer box(upper, {kPackages});
    auto booted = box.Boot();
    ASSERT_TRUE(booted) << booted.error().Text();

    // Its dependencies are in the container's root already: nothing is fetched.
    auto installed = box.Run({"apt-get", "install", "-y", "--no-install-recommends", kDeb});
    ASSERT_TRUE(installed.exit.Success()) << installed.out << installed.err;
    // No service yet, and nothing that says otherwise.
    EXPECT_EQ((installed.out + installed.err).find("Failed"), std::string::npos) << installed.out << installed.err;
    EXPECT_EQ(Trimmed(box, "cd /var/lib/tarnik && stat -c %a . data data/core data/core/core"), "700\n700\n700\n700");
    EXPECT_EQ(box.Run({"tarnik-core", "version"}).out, "v" TARNIK_VERSION "\n");

    EXPECT_EQ(Trimmed(box, "cd /usr/share/man/man1 && gzip -t tarnik-core.1.gz tarnik-web.1.gz && echo ok"), "ok");
    // Completion for the launcher's name: "tarnik-core cli lo" completes to logs.
    EXPECT_EQ(Trimmed(box,
                      "bash -c '. /usr/share/bash-completion/completions/tarnik-core; complete -p tarnik-core;"
                      " COMP_WORDS=(tarnik-core cli lo); COMP_CWORD=2; __tarnik_core_complete; echo ${COMPREPLY[*]}'"),
              "complete -o default -F __tarnik_core_complete tarnik-core\nlogs");
    for (std::string launcher : {"tarnik-web", "tarnik-core"}) {
      auto other = box.Run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", launcher, "cli"});
      EXPECT_FALSE(other.exit.Success()) << launcher;
      EXPECT_EQ(other.err, launcher + " needs root: run it with sudo (sudo " + launcher + " cli)\n");
    }

    Web web(box);
    ASSERT_TRUE(web.Start()) << box.Sh("journalctl -q -o cat -u tarnik-web-pkg");
    EXPECT_EQ(web.Call("Service", "ServiceInstall"), "1");
    EXPECT_EQ(web.Call("Service", "ServiceStart"), "1");
    EXPECT_EQ(web.Call("Service", "ServiceStatus"), "1");
    EXPECT_EQ(Trimmed(box, "systemctl is-active " + kUnit), "active");
    EXPECT_EQ(Trimmed(box, "systemctl show -p Description --value " + kUnit), "tarnik supervisor service");
    EXPECT_EQ(Trimmed(box, "systemctl show -p Documentation --value " + kUnit), "\"man:tarnik-core(1)\"");

    const std::string entry =
        R"([{"name":"packaged","dir":"","binary":")" + kFixture + R"(","args":"forever","env":""}])";
    ASSERT_EQ(web.Call("Worker", "WorkerCreate", entry), "\"1\"") << box.Sh("cat /run/web.out");
    std::string code = Trimmed(box, "ls /var/lib/tarnik/data/core/data | sed -n 's/\\.yaml$//p'");
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(web.Call("Worker", "WorkerStatus", R"([")" + code + R"(",1])"), "\"1\"");
    EXPECT_TRUE(Eventually([&] { return !FixturesOfTheUnit(box).empty(); }))
        << box.Sh("journalctl -q -o cat -u " + kUnit);

    // An upgrade that brings another core restarts the running service on it.
    std::string before = Trimmed(box, "systemctl show -p MainPID --value " + kUnit);
    box.Sh("cd /var/lib/tarnik/data/core && cp core core.old && echo >> core.old && mv core.old core");
    auto upgraded = box.Run({"apt-get", "install", "-y", "--reinstall", "--no-install-recommends", kDeb});
    ASSERT_TRUE(upgraded.exit.Success()) << upgraded.out << upgraded.err;
    EXPECT_EQ((upgraded.out + upgraded.err).find("Failed"), std::string::npos) << upgraded.out << upgraded.err;
    EXPECT_TRUE(Eventually([&] {
      std::string now = Trimmed(box, "systemctl show -p MainPID --value " + kUnit);
      return now != before && now != "0";
    })) << box.Sh("systemctl status " + kUnit);
    EXPECT_EQ(Trimmed(box, "cd /var/lib/tarnik/data/core && cmp /usr/lib/tarnik/core core && stat -c %a core"), "700");
    EXPECT_TRUE(Eventually([&] { return !FixturesOfTheUnit(box).empty(); }))
        << box.Sh("journalctl -q -o cat -u " + kUnit);
    web.Stop();
    auto off = box.PowerOff();
    ASSERT_TRUE(off) << off.error().Text();
  }
  {
    SystemdContainer box(upper, {kPackages});
    auto booted = box.Boot();
    ASSERT_TRUE(booted) << booted.error().Text();
    // After the reboot the entry runs again with no command.
    EXPECT_TRUE(Eventually([&] { return !FixturesOfTheUnit(box).empty(); }))
        << box.Sh("systemctl status " + kUnit + "; journalctl -q -o cat -u " + kUnit);

    // A manager left running is ended with the package, before it could
    // write its data back after the purge.
    Web web(box);
    ASSERT_TRUE(web.Start()) << box.Sh("journalctl -q -o cat -u tarnik-web-pkg");
    auto removed = box.Run({"apt-get", "remove", "-y", "tarnik"});
    ASSERT_TRUE(removed.exit.Success()) << removed.out << removed.err;
    EXPECT_EQ(Trimmed(box, "systemctl list-unit-files " + kUnit + " --no-legend | wc -l"), "0");
    EXPECT_EQ(Trimmed(box, "ls /etc/systemd/system/" + kUnit + " 2>/dev/null"), "");
    EXPECT_EQ(Trimmed(box, "pgrep -x 'core|tarnik-fixture|tarnik-web'"), "");
    // The data stays until a purge.
    EXPECT_EQ(Trimmed(box, "test -d /var/lib/tarnik/data && echo kept"), "kept");

    auto purged = box.Run({"apt-get", "purge", "-y", "tarnik"});
    ASSERT_TRUE(purged.exit.Success()) << purged.out << purged.err;
    EXPECT_EQ(Trimmed(box, "test -e /var/lib/tarnik || echo gone"), "gone");
    auto off = box.PowerOff();
    EXPECT_TRUE(off) << off.error().Text();
  }
  std::filesystem::remove_all(upper);
}

}  // namespace
