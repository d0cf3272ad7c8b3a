#pragma once
// The core program as users run it, with a copy of core in each test's
// folder as its base path.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/core_process.h"

namespace testing_support {

class CoreCli : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    core_ = Path(Program("core"));
    std::filesystem::copy_file(kCore, core_);
  }

  // Runs core; when `interruptAfter` is given, interrupts it then.
  Output Run(std::vector<std::string> args, std::optional<std::chrono::milliseconds> interruptAfter = std::nullopt) {
    Child child(dir_.string(), core_, std::move(args));
    std::thread stopper;
    if (interruptAfter) {
      stopper = std::thread([&] {
        // Where no process can interrupt another (Windows), it is ended instead.
        if (!child.Proc().WaitFor(*interruptAfter) && !child.Proc().Interrupt()) (void)child.Proc().Kill();
      });
    }
    Output o = child.Finish();
    if (stopper.joinable()) stopper.join();
    return o;
  }

  void WriteDefinition(const std::string& name, const std::string& text) { std::ofstream(Path(name)) << text; }

  std::string core_;
};

}  // namespace testing_support
