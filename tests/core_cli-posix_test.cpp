// The core program on Linux: the service verbs where no systemd runs, and
// the bash completion script run by bash.

#include <gtest/gtest.h>

#include "support/platform/process.h"
#include "tests/support/core_cli.h"

namespace {

using testing_support::CoreCli;
using testing_support::Drain;
using testing_support::Output;

TEST_F(CoreCli, ServiceVerbsWithoutSystemd) {
  // No service manager runs on a build machine; every service verb says so.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"install", "--unknown", "x", "a1"}, "install fail, systemd is not running on this machine\n"},
      {{"uninstall"}, "uninstall fail, systemd is not running on this machine\n"},
      {{"start"}, "start fail, systemd is not running on this machine\n"},
      {{"stop"}, "stop fail, systemd is not running on this machine\n"},
      {{"restart"}, "restart fail, systemd is not running on this machine\n"},
  };
  for (const auto& c : cases) {
    Output o = Run(c.args);
    EXPECT_EQ(o.exit.code, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(CoreCli, BashCompletes) {
  // "core tr<TAB>" and "core try --c<TAB>".
  std::ofstream(Path("complete.sh"))
      << Run({"completion", "bash"}).out
      << "COMP_WORDS=(core tr); COMP_CWORD=1; __core_complete; echo \"${COMPREPLY[*]}\"\n"
      << "COMP_WORDS=(core try --c); COMP_CWORD=2; __core_complete; echo \"${COMPREPLY[*]}\"\n";
  auto out = platform::NewPipe();
  auto reader = out->Reader();
  auto bash = platform::Start({"", "bash", {Path("complete.sh")}, std::nullopt}, &*out, nullptr);
  ASSERT_TRUE(bash);
  std::string got = Drain(*reader);
  (*bash)->Wait();
  EXPECT_EQ(got, "try\n--cfg\n");
}

}  // namespace
