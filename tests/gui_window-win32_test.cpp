// The Windows window where WebView2 cannot open (no runtime, as under Wine):
// tarnik-gui.exe serves the pages on loopback and opens them in Edge's app
// mode. A stand-in for Edge at Edge's own place visits the address as the
// browser would and writes down the answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/platform/process.h"
#include "tests/support/core_process.h"

namespace {

using testing_support::Lines;
using testing_support::Program;
using testing_support::ReadText;

const std::string kFakeEdge = std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-fake-edge");

class EdgeWindow : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    edge_ = platform::GetEnv("ProgramFiles(x86)") + "\\Microsoft\\Edge\\Application\\msedge.exe";
    if (std::filesystem::exists(edge_) && ReadText(edge_) != ReadText(kFakeEdge)) {
      GTEST_SKIP() << "Microsoft Edge itself is installed here; its place is not the test's to take";
    }
    std::filesystem::create_directories(std::filesystem::path(edge_).parent_path());
    std::filesystem::copy_file(kFakeEdge, edge_, std::filesystem::copy_options::overwrite_existing);
    placed_ = true;
  }
  void TearDown() override {
    if (placed_) std::filesystem::remove(edge_);
    TempDirTest::TearDown();
  }

  /// Runs the manager to its end with the stand-in in `mode`; its exit
  /// status, and what the stand-in saw.
  std::pair<int, std::vector<std::string>> Open(const std::string& mode) {
    platform::SetEnv("TARNIK_FAKE_EDGE", mode);
    testing_support::Child gui(dir_.string(), std::string(TARNIK_BIN_DIR) + "/" + Program("tarnik-gui"), {});
    int code = gui.Finish().exit.code;
    return {code, Lines(ReadText(Path("data/webview/visit.txt")))};
  }

  std::string edge_;
  bool placed_ = false;
};

TEST_F(EdgeWindow, OneTimeAddressMinimiseAndBothWaysToClose) {
  for (const std::string mode : {"close", "quit"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(Path("data"));
    // The second run asks for a window above the others.
    const bool onTop = mode == "quit";
    if (onTop) {
      std::filesystem::create_directories(Path("data"));
      std::ofstream(Path("data/config.yaml")) << "windows:\n    always-on-top: true\n";
    }
    auto [code, seen] = Open(mode);
    EXPECT_EQ(code, 0);
    ASSERT_GE(seen.size(), 11u) << testing::PrintToString(seen);

    std::smatch m;
    ASSERT_TRUE(std::regex_match(seen[0], m, std::regex(R"(arg --app=http://127\.0\.0\.1:\d+/\?token=([0-9a-f]{32}))")))
        << seen[0];
    std::string addressToken = m[1];
    EXPECT_TRUE(seen[1].starts_with("arg --user-data-dir=") && seen[1].ends_with("data/webview")) << seen[1];
    EXPECT_EQ(seen[2], "arg --window-size=1024,768");

    // The page comes without a cookie; the address's token buys the run's
    // secret once, and is refused after.
    EXPECT_EQ(seen[5], "first 200 bridge no-cookie");
    ASSERT_TRUE(std::regex_match(seen[6], m, std::regex(R"(session 200 ([0-9a-f]{32}))"))) << seen[6];
    EXPECT_NE(m[1], addressToken);
    EXPECT_EQ(seen[7], "again 401");
    EXPECT_TRUE(seen[8].starts_with("config 200 {") && seen[8].find("\"title\":") != std::string::npos) << seen[8];
    EXPECT_EQ(seen[9], onTop ? "topmost yes" : "topmost no");
    EXPECT_EQ(seen[10], "minimise 200 iconic");
    // Quit from the page closes the window as its close button would.
    EXPECT_EQ(seen.back(), "closed");

    EXPECT_NE(ReadText(Path("data/logs/app.log")).find("\"msg\":\"exit, release\""), std::string::npos);
    // No WebView2 runtime here: the reason is logged before Edge takes over.
    EXPECT_NE(ReadText(Path("data/logs/app.log")).find("the WebView2 window cannot open ("), std::string::npos);
  }
}

}  // namespace
