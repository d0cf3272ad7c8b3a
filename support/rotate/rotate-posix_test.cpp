// What the rotating file does with Linux modes, descriptors and deleted files.

#include "support/rotate/rotate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;

using testing_support::ReadText;

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class RotatePosix : public testing_support::TempDirTest {
 protected:
  rotate::Options options(const fs::path& file) const {
    return {.filename = file.string(), .maxBytes = 100, .maxAgeDays = 0, .maxBackups = 0, .compress = false};
  }
};

TEST_F(RotatePosix, AnExistingFileKeepsItsModeAcrossRotations) {
  struct Case {
    std::string existing;
    mode_t mode;
    std::string write;
    std::size_t olds;
  };
  const std::vector<Case> cases = {
      {"hello\n", 0640, "world\n", 0},
      {std::string(90, 'x'), 0644, std::string(20, 'y'), 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path dir = dir_ / std::to_string(i);
    fs::create_directories(dir);
    std::ofstream(dir / "core.log", std::ios::binary) << c.existing;
    fs::permissions(dir / "core.log", static_cast<fs::perms>(c.mode));

    rotate::File file(options(dir / "core.log"));
    ASSERT_TRUE(file.Write(c.write));
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{})),
              c.olds + 1)
        << "case " << i;
    EXPECT_EQ(modeOf(dir / "core.log"), c.mode) << "case " << i;
  }
}

TEST_F(RotatePosix, ANewFileIsPrivate) {
  const fs::path path = dir_ / "a" / "core.log";
  rotate::File file(options(path));
  ASSERT_TRUE(file.Write("x"));
  EXPECT_EQ(modeOf(path), 0600u);
}

// Windows keeps an open file's name until its last handle closes (Wine
// always; Windows 10 unless deleted with POSIX semantics).
TEST_F(RotatePosix, RecreatesADeletedFolder) {
  const fs::path path = dir_ / "logs" / "core.log";
  rotate::File file(options(path));
  ASSERT_TRUE(file.Write("one\n"));
  fs::remove_all(dir_ / "logs");
  ASSERT_TRUE(file.Write("two\n"));
  EXPECT_EQ(ReadText(path), "two\n");
}

// Open descriptors of this process that refer to path, and whether each is close-on-exec.
std::vector<bool> openDescriptors(const fs::path& path) {
  std::vector<bool> closeOnExec;
  const fs::path target = fs::canonical(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != target) continue;
    const int fd = std::stoi(entry.path().filename().string());
    closeOnExec.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return closeOnExec;
}

TEST_F(RotatePosix, DescriptorsAreCloseOnExecAndClosed) {
  const fs::path path = dir_ / "core.log";
  rotate::File file(options(path));
  ASSERT_TRUE(file.Write("x"));
  EXPECT_EQ(openDescriptors(path), std::vector<bool>{true});
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(openDescriptors(path).empty());
  ASSERT_TRUE(file.Write("y"));
  EXPECT_EQ(ReadText(path), "xy") << "a closed file is appended to again";
}

// A pipe or a folder as the log: nothing waits, nothing is moved or
// replaced, and a pipe that is read takes every byte however much passes.
TEST_F(RotatePosix, PipesAndFoldersAreNeverMovedAndNeverWaitedOn) {
  const fs::path fifo = dir_ / "out.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    rotate::File file(options(fifo));
    auto unread = file.Write("nobody reads this\n");
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().Text(), "open " + fifo.string() + ": No such device or address");
  }
  // With a reader: far past the size limit, still the pipe, and no old file.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string got;
  {
    rotate::File file(options(fifo));
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(file.Write(std::string(60, 'a' + i)));
      char buf[256];
      for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(reader);
  EXPECT_EQ(got.size(), 600u);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  const fs::path folder = dir_ / "folder.log";
  fs::create_directory(folder);
  rotate::File file(options(folder));
  auto refused = file.Write("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "open " + folder.string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
