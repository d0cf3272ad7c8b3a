// The stand-in tunnel client, run as a real child program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

// asio first: it brings in winsock2.h before windows.h can bring the old winsock.h.
#include "tests/support/core_process.h"
#include "tests/support/os.h"

namespace {

const std::string kStandin = std::string(TARNIK_BIN_DIR) + "/" + testing_support::Program("tarnik-standin");

struct Run {
  std::shared_ptr<platform::Process> proc;
  std::shared_ptr<platform::OutputPipe> out, err;
};

Run startStandin(std::vector<std::string> args) {
  auto out = platform::NewPipe();
  auto err = platform::NewPipe();
  EXPECT_TRUE(out && err);
  auto proc = platform::Start({"", kStandin, std::move(args), std::nullopt}, &*out, &*err);
  EXPECT_TRUE(proc) << (proc ? "" : proc.error().Text());
  return {proc ? *proc : nullptr, out->Reader(), err->Reader()};
}

/// One line of output, without its line end; what came before the end otherwise.
std::string readLine(platform::OutputPipe& p) {
  std::string line;
  char c;
  for (;;) {
    // One byte per read, so nothing after the newline is consumed and the next readLine or Drain
    // picks up exactly there.
    auto n = p.Read({&c, 1});
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  if (line.ends_with('\r')) line.pop_back();  // Windows' text-mode output
  return line;
}

// True only when the connection is made and the other end then closes it cleanly. A refused
// connection or any other read error gives false.
bool connects(int port) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  asio::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return false;
  // The stand-in closes what it accepts: the read sees the end of the stream.
  char b;
  s.read_some(asio::buffer(&b, 1), ec);
  return ec == asio::error::eof;
}

/// Ends the stand-in: with the interrupt where a program can send one (it
/// then says it stopped and exits with 0), at once elsewhere.
void endRun(Run& run) {
  if (!testing_support::CanInterruptCore()) {
    ASSERT_TRUE(run.proc->Kill());
    run.proc->Wait();
    return;
  }
  ASSERT_TRUE(run.proc->Interrupt());
  ASSERT_TRUE(run.proc->WaitFor(std::chrono::seconds(10)));
  EXPECT_TRUE(run.proc->Wait().Success()) << run.proc->Wait().Text();
  // The match is exact, so a test must have read every earlier output line before it calls endRun.
  EXPECT_EQ(testing_support::Drain(*run.out), "tarnik stand-in: stopped\n");
}

TEST(Standin, VisitorListensOnItsLocalAddressUntilInterrupted) {
  int port = std::stoi(testing_support::FreePort());
  std::string vts = "abcdef123456:127.0.0.1:" + std::to_string(port);
  auto run = startStandin({"--tls=true", "-addr", "a.example", "-v", "-vts", vts});
  ASSERT_TRUE(run.proc);
  EXPECT_EQ(readLine(*run.out),
            "tarnik stand-in: mode=visitor tls=true addr=a.example key=ab*** bind=127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(connects(port));
  // Only the start is compared because the visitor's own port, which ends the line, differs from
  // run to run.
  EXPECT_EQ(readLine(*run.out).rfind("tarnik stand-in: accepted and closed a connection from 127.0.0.1:", 0), 0u);
  endRun(run);
  EXPECT_EQ(testing_support::Drain(*run.err), "");
}

TEST(Standin, EmptyBindIpMeansLoopbackAndClientModeListensNowhere) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  std::string p = testing_support::FreePort();
  // The split is at the last two colons: the first case gives key k1:2:3:secretkey, an empty IP
  // and port p. That key is long enough to show k1, while abc, under 8 characters, is masked
  // whole.
  std::vector<Case> cases = {
      {{"--tls=false", "-addr", "b.example", "-p2p", "-vts", "k1:2:3:secretkey::" + p},
       "tarnik stand-in: mode=p2p tls=false addr=b.example key=k1*** bind=127.0.0.1:" + p},
      {{"--tls=true", "-addr", "c.example", "-key", "abc"},
       "tarnik stand-in: mode=client tls=true addr=c.example key=***"},
  };
  for (const auto& c : cases) {
    auto run = startStandin(c.args);
    ASSERT_TRUE(run.proc);
    EXPECT_EQ(readLine(*run.out), c.firstLine);
    endRun(run);
  }
}

TEST(Standin, BadArgumentsPrintUsageAndExitTwo) {
  // From the sixth case on: -key together with -vts, -vts without a mode, two modes, a single
  // colon, port 0, a port that is not a number, -vts without its value, and an unknown option.
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--tls=maybe", "-addr", "a", "-key", "k"},
      {"-addr", "a", "-key", "k"},
      {"--tls=true", "-key", "k"},
      {"--tls=true", "-addr", "a"},
      {"--tls=true", "-addr", "a", "-key", "k", "-v", "-vts", "k::80"},
      {"--tls=true", "-addr", "a", "-vts", "k::80"},
      {"--tls=true", "-addr", "a", "-v", "-p2p", "-vts", "k::80"},
      {"--tls=true", "-addr", "a", "-v", "-vts", "k:80"},
      {"--tls=true", "-addr", "a", "-v", "-vts", "k::0"},
      {"--tls=true", "-addr", "a", "-v", "-vts", "k::http"},
      {"--tls=true", "-addr", "a", "-v", "-vts"},
      {"--tls=true", "-addr", "a", "-key", "k", "-extra"},
  };
  for (const auto& args : cases) {
    auto run = startStandin(args);
    ASSERT_TRUE(run.proc);
    // No interrupt is needed: bad arguments end the program before it listens or runs its event
    // loop.
    auto exit = run.proc->Wait();
    EXPECT_EQ(exit.code, 2) << testing::PrintToString(args);
    EXPECT_EQ(testing_support::Drain(*run.out), "");
    EXPECT_EQ(testing_support::Drain(*run.err).rfind("usage: tarnik-standin", 0), 0u);
  }
}

}  // namespace
