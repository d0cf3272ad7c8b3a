#include "core/pkg/worker/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/testdir.h"

namespace worker {
namespace {

using testing_support::kFixture;
using testing_support::ReadText;

class CaptureTest : public testing_support::TempDirTest {};

// Console first, then the file: with our standard output redirected to a
// file, both receive the same chunks.
TEST_F(CaptureTest, EchoesToTheConsoleAndTheFile) {
  auto out = platform::NewPipe();
  auto err = platform::NewPipe();
  ASSERT_TRUE(out && err);
  auto outReader = out->Reader();
  auto errReader = err->Reader();
  auto proc = platform::Start({"", kFixture, {"out:one", "sleep:50", "err:two", "sleep:50", "out:three"}, std::nullopt},
                              &*out, &*err);
  ASSERT_TRUE(proc);

  std::fflush(stdout);
  int saved = ::dup(1);
  std::string consolePath = Path("console.txt");
  int fd = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  ::close(fd);
  std::thread capture(loggerHandler, outReader, errReader, Path("logs/p.log"), true);
  (*proc)->Wait();
  outReader->Finish();
  errReader->Finish();
  capture.join();
  ::dup2(saved, 1);
  ::close(saved);

  EXPECT_EQ(ReadText(consolePath), "onetwothree");
  EXPECT_EQ(ReadText(Path("logs/p.log")), "onetwothree");
}

}  // namespace
}  // namespace worker
