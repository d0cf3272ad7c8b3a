// InitEmbed: writing the carried programs under a fresh base path.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/logger/logger.h"
#include "tarnik-gui/backend/bootstrap/bootstrap.h"
#include "tarnik-gui/backend/global/global.h"
#include "tests/support/os.h"
#include "tests/support/testdir.h"

namespace bootstrap {
namespace {

namespace fs = std::filesystem;
using testing_support::Program;
using testing_support::ReadText;

// Gives each test a fresh temporary folder as base path and a logger whose JSON entries land in
// lines_, so a test can check both the files written and the errors reported.
class EmbedTest : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    global::SetBasePath(dir_.string());
    // The sink captures its own shared pointer instead of the fixture, so the list stays valid for
    // as long as the global logger holds the sink.
    auto lines = lines_;
    logger::Sink sink{logger::Format::Json,
                      [lines](std::string_view line) -> support::Status {
                        lines->push_back(nlohmann::json::parse(line));
                        return {};
                      },
                      {}};
    global::SetLog(std::make_shared<logger::Logger>(logger::Level::Debug, std::vector{sink}, [](std::string_view) {}));
  }
  void TearDown() override {
    global::SetLog(logger::Nop());
    TempDirTest::TearDown();
  }

  // The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0700 also fails
  // when one of those is set.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // The parent folder must exist, since ofstream creates none; a file already there loses its old
  // content.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::shared_ptr<std::vector<nlohmann::json>> lines_ = std::make_shared<std::vector<nlohmann::json>>();
};

TEST_F(EmbedTest, FirstStartWritesBothProgramsExecutable) {
  InitEmbed();
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(lines_->empty()) << lines_->front().dump();

  std::string core = Path("data/core/" + Program("core")), tunnel = Path("data/tarnik/" + Program("tarnik"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole programs.
  EXPECT_TRUE(ReadText(core) == ReadText(std::string(TARNIK_BIN_DIR) + "/" + Program("core")));
  EXPECT_TRUE(ReadText(tunnel) == ReadText(TARNIK_TUNNEL_FILE));
  if (testing_support::kUnixModes) {
    // Runnable by root alone, in folders root alone enters.
    EXPECT_EQ(Mode(core), 0700u);
    EXPECT_EQ(Mode(tunnel), 0700u);
    EXPECT_EQ(Mode(Path("data/core")), 0700u);
    EXPECT_EQ(Mode(Path("data/tarnik")), 0700u);
  }
  // Nothing else, such as a temporary file, is left beside the programs.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("data/core")), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("data/tarnik")), fs::directory_iterator()), 1);
}

TEST_F(EmbedTest, ExistingFilesAreNeverReplacedAndMissingOnesComeBack) {
  InitEmbed();
  std::string core = Path("data/core/" + Program("core")), tunnel = Path("data/tarnik/" + Program("tarnik"));
  // Text that differs from the carried programs makes any rewrite by the second InitEmbed visible.
  Write(core, "changed core");
  Write(tunnel, "changed tunnel");
  InitEmbed();
  EXPECT_EQ(ReadText(core), "changed core");
  EXPECT_EQ(ReadText(tunnel), "changed tunnel");

  // Each target is checked on its own: the missing tunnel is written again while the changed core
  // stays.
  fs::remove(tunnel);
  InitEmbed();
  EXPECT_EQ(ReadText(core), "changed core");
  EXPECT_TRUE(ReadText(tunnel) == ReadText(TARNIK_TUNNEL_FILE));
  EXPECT_TRUE(lines_->empty());
}

TEST_F(EmbedTest, AFolderInPlaceOfATargetIsLeftAlone) {
  fs::create_directories(Path("data/core/core/inside"));
  fs::create_directories(Path("data/tarnik/" + Program("tarnik")));
  InitEmbed();
  EXPECT_TRUE(fs::is_directory(Path("data/core/core/inside")));
  EXPECT_TRUE(fs::is_directory(Path("data/tarnik/" + Program("tarnik"))));
  // embed returns as soon as anything exists at the target, before it unpacks or writes, so a
  // folder there causes no error entry.
  EXPECT_TRUE(lines_->empty());
}

TEST_F(EmbedTest, AFailedWriteIsLoggedAndTheOtherProgramStillWritten) {
  fs::create_directories(Path("data"));
  // With a plain file at data/core the folder counts as existing and is not made, while the target
  // below it does not exist, so embed goes on to the write and fails there.
  Write(Path("data/core"), "a file where the folder should be");
  InitEmbed();
  // Exactly one entry shows that the second program logged nothing; ASSERT stops the test before
  // front() could be called on an empty list.
  ASSERT_EQ(lines_->size(), 1u);
  const auto& entry = lines_->front();
  EXPECT_EQ(entry["level"], "ERROR");
  EXPECT_EQ(entry["msg"], "释放内核资源失败");
  EXPECT_NE(entry["error"].get<std::string>().find("data/core/" + Program("core")), std::string::npos) << entry.dump();
  EXPECT_TRUE(ReadText(Path("data/tarnik/" + Program("tarnik"))) == ReadText(TARNIK_TUNNEL_FILE));
}

}  // namespace
}  // namespace bootstrap
