#include "support/platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/platform/paths.h"
#include "tests/support/pipes.h"
#include "tests/support/testdir.h"

namespace platform {
namespace {

using testing_support::kFixture;

using testing_support::Run;
using testing_support::StartPiped;

TEST(Process, CapturesBothStreamsAndExitStatus) {
  auto run = StartPiped({"", kFixture, {"out:hello", "err:oops", "exit:3"}, std::nullopt});
  ASSERT_TRUE(run.proc);
  EXPECT_EQ(testing_support::Drain(*run.out), "hello");
  EXPECT_EQ(testing_support::Drain(*run.err), "oops");
  Exit e = run.proc->Wait();
  EXPECT_EQ(e.code, 3);
  EXPECT_EQ(e.Text(), "exit status 3");
  // A second waiter gets the same answer; signals after the end fail.
  EXPECT_EQ(run.proc->Wait().code, 3);
  EXPECT_FALSE(run.proc->Interrupt());
  EXPECT_FALSE(run.proc->Kill());
}

// Writing to the input of a child that has ended fails, and ends nothing of
// ours (on Linux the broken pipe's signal would end a program that keeps it).
TEST(Process, InputToAnEndedChildFailsQuietly) {
  auto in = NewInputPipe();
  ASSERT_TRUE(in);
  auto proc = Start({"", kFixture, {"exit:0"}, std::nullopt}, nullptr, nullptr, &*in);
  ASSERT_TRUE(proc) << proc.error().Text();
  EXPECT_EQ((*proc)->Wait().code, 0);
  support::Status wrote;
  // The pipe takes a first write while the child's end is still being closed.
  for (int i = 0; i < 100 && wrote; ++i) wrote = in->Write(std::string(65536, 'x'));
  EXPECT_FALSE(wrote);
}

TEST(Process, OwnStatistics) {
  auto exe = ProcessExecutable(::getpid());
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, *ExecutablePath());
  auto mem = ProcessMemory(::getpid());
  ASSERT_TRUE(mem);
  EXPECT_GT(mem->workingSet, 0u);
  EXPECT_GT(mem->privateBytes, 0u);
  EXPECT_FALSE(ProcessExecutable(0));
  EXPECT_FALSE(ProcessMemory(999999999));
}

}  // namespace
}  // namespace platform
