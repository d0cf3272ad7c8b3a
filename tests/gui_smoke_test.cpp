// The real window under a virtual display: the manager starts in an empty
// folder, its page asks AppConfig and shows the title, a picture is taken,
// and the page's quit releases everything once.

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/core_process.h"

namespace {

using testing_support::Child;
using testing_support::ReadText;

class GuiSmokeTest : public testing_support::TempDirTest {};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(GuiSmokeTest, OpensShowsTheTitleAndReleasesOnceOnQuit) {
  std::string png = Path("window.png");
  Child gui(dir_.string(), "/usr/bin/xvfb-run",
            {"-a", "-s", "-screen 0 1280x800x24", std::string(TARNIK_BIN_DIR) + "/tarnik-gui-smoke", png});
  auto out = gui.Finish();
  ASSERT_TRUE(out.exit.Success()) << out.out << out.err;
  EXPECT_TRUE(std::regex_search(out.out, std::regex("answered AppConfig at \\d+\n"))) << out.out;
  EXPECT_NE(out.out.find("title TARNIK"), std::string::npos) << out.out;

  std::ifstream f(png, std::ios::binary);
  char sig[8] = {};
  f.read(sig, 8);
  EXPECT_EQ(std::string(sig, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(std::filesystem::file_size(png), 10'000u);
  // Kept beside the build for a look at the real window.
  std::filesystem::create_directories(std::string(TARNIK_BIN_DIR) + "/../screenshots");
  std::filesystem::copy_file(png, std::string(TARNIK_BIN_DIR) + "/../screenshots/gtk-window.png",
                             std::filesystem::copy_options::overwrite_existing);

  // Release ran once: log flushed, database closed (its WAL folded back in), cache saved.
  std::string log = ReadText(Path("data/logs/app.log"));
  EXPECT_EQ(count(log, "exit, release"), 1) << log;
  EXPECT_TRUE(std::filesystem::exists(Path("data/data.db")));
  EXPECT_FALSE(std::filesystem::exists(Path("data/data.db-wal")));
  EXPECT_TRUE(std::filesystem::exists(Path("data/cache.db")));
  // The page's storage lives under the manager's data folder.
  EXPECT_TRUE(std::filesystem::exists(Path("data/webview")));
}

}  // namespace
