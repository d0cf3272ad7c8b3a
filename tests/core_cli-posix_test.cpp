// The core program on Linux: the service verbs where no systemd runs, and
// the bash completion script run by bash.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/platform/process.h"
#include "support/rotate/tail.h"
#include "tests/support/core_cli.h"

namespace {

using testing_support::CoreCli;
using testing_support::Drain;
using testing_support::Output;

// What a hostile log holds does not decide what reading it costs: a last
// line of 40 MB is shown cut, and what cannot be followed (a device, a FIFO)
// is said in one line.
TEST_F(CoreCli, LogsOfHostileFilesAreBoundedAndSaidPlainly) {
  std::filesystem::create_directories(Path("data"));
  std::filesystem::create_directories(Path("logs"));
  const std::string longLog = Path("logs/long.log"), zero = Path("logs/zero.log"), fifo = Path("logs/fifo.log");
  for (const char* name : {"long", "zero", "fifo"}) {
    WriteDefinition(std::string("data/") + name + ".yaml", "binary: " + testing_support::kFixture + "\nlog-file: " +
                                                               Path(std::string("logs/") + name + ".log") + "\n");
  }
  {
    std::ofstream out(longLog, std::ios::binary);
    out << "first\n";
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 40; ++i) out << block;
    out << "end\n";
  }
  std::filesystem::create_symlink("/dev/zero", zero);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  Output o = Run({"cli", "logs", "long", "-n", "2"});
  const std::string cut(rotate::kCutMark);
  EXPECT_TRUE(o.out.starts_with("first\n" + cut)) << o.out.substr(0, 80);
  EXPECT_TRUE(o.out.ends_with("xxxend\n"));
  EXPECT_EQ(o.out.size(), 6 + cut.size() + rotate::kMaxLineBytes + 1);

  for (const auto& [name, path] : {std::pair{"zero", zero}, std::pair{"fifo", fifo}}) {
    o = Run({"cli", "logs", name, "-f"});
    EXPECT_EQ(o.out, "follow " + path + ": not a plain file\n") << name;
  }
}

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
