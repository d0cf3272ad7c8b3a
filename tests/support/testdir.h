#pragma once
// Helpers shared by tests: a fresh folder per test, files, polling.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "support/platform/process.h"

namespace testing_support {

/// A program's file name in the build (".exe" added on Windows).
inline std::string Program(const std::string& name) { return name + TARNIK_EXE_SUFFIX; }

inline const std::string kFixture = std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-fixture");

/// A new empty folder under the system's temporary folder, its name
/// starting with prefix; empty when none can be made.
inline std::string NewTempDir(const std::string& prefix) {
  static std::atomic<int> counter{0};
  for (;;) {
    auto dir = std::filesystem::temp_directory_path() /
               (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir.string();
    if (ec) return {};
  }
}

/// This test program's run: its process id, handed down to the death tests'
/// children, which on Windows run the test again as new processes and must
/// use the same folder.
inline std::string RunId() {
  static const std::string id = [] {
    if (auto inherited = platform::GetEnv("TARNIK_TEST_RUN"); !inherited.empty()) return inherited;
    std::string own = std::to_string(::getpid());
    platform::SetEnv("TARNIK_TEST_RUN", own);
    return own;
  }();
  return id;
}

/// A folder of its own for each test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnik-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + RunId());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // A worker's tasks may still write their last line or chunk just after the
  // test stopped it, so the removal is tried again for a moment.
  void TearDown() override {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "cannot remove " << dir_;
  }
  /// A path in the test's folder, UTF-8 on every OS.
  std::string Path(const std::string& tail) const { return platform::Utf8Path(dir_ / platform::FsPath(tail)); }

  std::filesystem::path dir_;
};

/// The whole file, read as the manager's log view reads it: on Windows the
/// writer may still rename it meanwhile. A file that cannot be read is "".
inline std::string ReadText(const std::string& path) {
  auto text = platform::ReadFile(path);
  return text ? *text : std::string();
}
inline std::string ReadText(const char* path) { return ReadText(std::string(path)); }
inline std::string ReadText(const std::filesystem::path& path) { return ReadText(platform::Utf8Path(path)); }

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

/// Polls until `done` holds or `limit` passes; the answer of the last poll.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace testing_support
