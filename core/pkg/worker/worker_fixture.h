#pragma once
// The worker tests' fixture: a folder of their own, the Process log in it,
// and a definition that runs the test fixture program.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/pkg/worker/worker.h"
#include "tests/support/testdir.h"

namespace worker {

/// The worker's waits, short, so that the tests do not sleep through the
/// product's own (1 s, 5 s, 10 s); long enough for a busy machine to keep
/// their order.
inline const Timings kShort{.startWait = std::chrono::milliseconds(250),
                            .pause = std::chrono::milliseconds(1000),
                            .grace = std::chrono::milliseconds(2000)};

class WorkerTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetLogger(logger::NewLogger({Path("core.log")}, "debug", 10, 0, 0, false));
    SetTimings(kShort);
  }
  void TearDown() override {
    SetTimings({});
    SetLogger(nullptr);
    TempDirTest::TearDown();
  }

  Config Cfg(std::vector<std::string> args) {
    Config c;
    c.PidFile = Path("pid/web.yaml.pid");
    c.Name = "web.yaml";
    c.Def.Binary = testing_support::kFixture;
    c.Def.Args = std::move(args);
    c.Def.LogFile = Path("logs/web.log");
    return c;
  }

  std::shared_ptr<Service> New(Config c) {
    auto w = NewWorker(std::move(c));
    EXPECT_TRUE(w);
    return *w;
  }

  // Lines of the Process log, in order.
  std::vector<nlohmann::json> Entries() {
    std::vector<nlohmann::json> out;
    for (const auto& line : testing_support::Lines(testing_support::ReadText(Path("core.log"))))
      out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& e : Entries()) out.push_back(e["msg"]);
    return out;
  }
  int Count(const std::string& msg) {
    auto m = Messages();
    return static_cast<int>(std::count(m.begin(), m.end(), msg));
  }
  // The errors logged with msg, one a line, for a failure's message.
  std::string Errors(const std::string& msg) {
    std::string out;
    for (const auto& e : Entries()) {
      if (e["msg"] == msg) out += e.value("error", std::string("?")) + "\n";
    }
    return out;
  }
  int Starts() { return static_cast<int>(testing_support::Lines(testing_support::ReadText(Path("starts"))).size()); }
};

}  // namespace worker
