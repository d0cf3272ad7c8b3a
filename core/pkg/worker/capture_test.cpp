#include "core/pkg/worker/capture.h"

#include "tests/support/os.h"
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

  const std::string console = testing_support::CaptureOutput(1, [&] {
    std::thread capture(loggerHandler, outReader, errReader, Path("logs/p.log"), true);
    (*proc)->Wait();
    outReader->Finish();
    errReader->Finish();
    capture.join();
  });

  EXPECT_EQ(console, "onetwothree");
  EXPECT_EQ(ReadText(Path("logs/p.log")), "onetwothree");
}

}  // namespace
}  // namespace worker
