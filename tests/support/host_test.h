#pragma once
// A test against core's host in the foreground, with the test's folder as
// its base path: the cli as users run it, and nothing left running after.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/platform/process.h"
#include "tests/support/core_process.h"
#include "tests/support/testdir.h"

namespace testing_support {

class HostTest : public TempDirTest {
 protected:
  // A host ended at once (Windows) leaves its workers' programs running with
  // their pid files; end them so nothing outlives the test.
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Path("pid"), ec)) {
      if (e.path().extension() != ".pid") continue;
      std::string pid = ReadText(e.path().string());
      if (!pid.empty()) (void)platform::TerminatePid(std::stoi(pid));
    }
    TempDirTest::TearDown();
  }

  /// `core cli ARGS` against this folder's host; what it printed.
  std::string Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"cli", "--base-path", dir_.string()});
    Output o = RunCore(dir_.string(), args);
    EXPECT_EQ(o.exit.code, 0);
    return o.out;
  }
};

}  // namespace testing_support
