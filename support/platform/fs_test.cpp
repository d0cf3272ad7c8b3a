/*
 * Exercises file reads, atomic writes, folder listing, private folders and leftover clean-up
 * against a real file system. Each test works in a new folder held in dir_, which TearDown removes
 * with all its content. The checks look at results from outside: bytes read back, mode bits, the
 * names left in the folder, the number of open descriptors and the exact error texts. Some tests
 * change the process's umask or current folder for a while and then put it back.
 */
#include "support/platform/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform/file.h"
#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;

/// Gives each test a folder of its own.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing_support::NewTempDir("tarnik-fs");
    ASSERT_FALSE(pattern.empty());
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Hidden names are included, so a temporary file left behind shows up here. The order of a
  // directory_iterator is unspecified: compare several names only after sorting them.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }

  std::string dir_;
};

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. stat
// follows a link, so for a link this is its target's mode.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The count includes the descriptor the iterator itself holds on the folder. That adds the same to
// every call, so two counts can be compared.
std::size_t openFds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(FsTest, ReadsWhatWasWritten) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The binary case passes its length, 6, because a string built from the bare literal would end
  // at the NUL after "a". The large case is 307207 bytes, four full 64 KiB buffers and 45063 bytes
  // more, so ReadFile has to join several reads.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"text", "dir: \"\"\nbinary: /usr/bin/x\n"},
      {"binary", std::string("a\0b\r\n\xff", 6)},
      {"large", std::string(300 * 1024 + 7, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::WriteFileAtomic(Path(c.name), c.bytes, 0644));
    auto read = platform::ReadFile(Path(c.name));
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(*read, c.bytes);
  }
}

TEST_F(FsTest, ReadErrorsNameThePath) {
  auto missing = platform::ReadFile(Path("nope.yaml"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + Path("nope.yaml") + ": No such file or directory");

  // Opening a folder read-only succeeds on Linux and the first read fails, hence "read" in the
  // text and not "open".
  auto folder = platform::ReadFile(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "read " + dir_ + ": Is a directory");
}

TEST_F(FsTest, RewriteReplacesTheWholeFile) {
  const std::string path = Path("a.yaml");
  // The first content is the longer one, so a write in place without truncation would leave its
  // tail behind "short".
  ASSERT_TRUE(platform::WriteFileAtomic(path, "a long first content\n", 0644));
  ASSERT_TRUE(platform::WriteFileAtomic(path, "short\n", 0644));
  EXPECT_EQ(platform::ReadFile(path).value(), "short\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.yaml"});  // no temporary file left
}

TEST_F(FsTest, ModeIsAnUpperBoundNarrowedByTheUmask) {
  struct Case {
    const char* name;
    unsigned mask;  // the umask
    unsigned mode;
    unsigned expected;
  };
  // The expected mode is mode & ~mask: in "d", 0644 under 077 loses the group and other bits and
  // gives 0600; in "g", 0755 under 027 gives 0750.
  const std::vector<Case> cases = {
      {"a", 022, 0666, 0644}, {"b", 022, 0644, 0644}, {"c", 022, 0755, 0755}, {"d", 077, 0644, 0600},
      {"e", 000, 0644, 0644}, {"f", 000, 0600, 0600}, {"g", 027, 0755, 0750},
  };
  const mode_t old = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::umask(static_cast<mode_t>(c.mask));
    ASSERT_TRUE(platform::WriteFileAtomic(Path(c.name), "x", c.mode));
    EXPECT_EQ(modeOf(Path(c.name)), c.expected);
  }
  // A rewrite gives the new file its own mode, whatever the old one had.
  ::umask(022);
  // "d" was left at 0600 by the loop. The rename puts a newly created file in its place, so 0644
  // under umask 022 applies in full.
  ASSERT_TRUE(platform::WriteFileAtomic(Path("d"), "y", 0644));
  EXPECT_EQ(modeOf(Path("d")), 0644u);
  ::umask(old);
}

TEST_F(FsTest, MissingFolderFailsAndCreatesNothing) {
  const std::string path = Path("missing/a.yaml");
  auto r = platform::WriteFileAtomic(path, "x", 0644);
  ASSERT_FALSE(r);
  // The open that fails is the temporary file's, yet the text has to name the path the caller
  // gave.
  EXPECT_EQ(r.error().Text(), "open " + path + ": No such file or directory");
  EXPECT_TRUE(Names().empty());
}

TEST_F(FsTest, FailedRenameLeavesNoTemporaryFile) {
  // The target is a folder: the rename fails after the bytes were written.
  fs::create_directory(Path("sub"));
  auto r = platform::WriteFileAtomic(Path("sub"), "x", 0644);
  ASSERT_FALSE(r);
  // Only the start of the text is compared, up to the system's reason. The temporary file would
  // have been beside "sub", so the folder's names are checked as well as the inside of "sub".
  EXPECT_EQ(r.error().Text().rfind("rename " + Path("sub") + ": ", 0), 0u) << r.error().Text();
  EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(Path("sub")));
}

TEST_F(FsTest, ReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  fs::create_directory(Path("ro"));
  fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  auto r = platform::WriteFileAtomic(Path("ro/a.yaml"), "x", 0644);
  // Write access comes back before the assertions, so a failing one cannot leave behind a folder
  // whose content TearDown is unable to remove.
  fs::permissions(Path("ro"), fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + Path("ro/a.yaml") + ": Permission denied");
  EXPECT_TRUE(fs::is_empty(Path("ro")));
}

TEST_F(FsTest, RelativePathWritesInTheCurrentFolder) {
  const auto old = fs::current_path();
  fs::current_path(dir_);
  // With no slash in the path, the temporary file is a bare hidden name in the current folder, and
  // the folder synced afterwards is ".".
  auto r = platform::WriteFileAtomic("rel.yaml", "x", 0644);
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(platform::ReadFile(Path("rel.yaml")).value(), "x");
  EXPECT_EQ(Names(), std::vector<std::string>{"rel.yaml"});
}

TEST_F(FsTest, NoDescriptorLeaksOnAnyPath) {
  fs::create_directory(Path("sub"));
  const std::size_t before = openFds();
  // The calls cover success as well as failures at open, at read and at rename. A descriptor lost
  // once per round would raise the count by 20.
  for (int i = 0; i < 20; ++i) {
    (void)platform::WriteFileAtomic(Path("ok"), "x", 0644);
    (void)platform::WriteFileAtomic(Path("missing/x"), "x", 0644);
    (void)platform::WriteFileAtomic(Path("sub"), "x", 0644);
    (void)platform::ReadFile(Path("ok"));
    (void)platform::ReadFile(Path("nope"));
    (void)platform::ReadFile(dir_);
    (void)platform::ListDir(dir_);
    (void)platform::ListDir(Path("nope"));
    (void)platform::ReadRegularFile(Path("ok"), 10);
    (void)platform::ReadRegularFile(Path("sub"), 10);
  }
  EXPECT_EQ(openFds(), before);
}

TEST_F(FsTest, ListsAFolderWithoutFollowingLinksToFolders) {
  fs::create_directory(Path("sub"));
  ASSERT_TRUE(platform::WriteFileAtomic(Path("file"), "x", 0644));
  fs::create_directory_symlink(Path("sub"), Path("to-sub"));
  fs::create_symlink(Path("file"), Path("to-file"));
  fs::create_symlink(Path("gone"), Path("dangling"));
  auto got = platform::ListDir(dir_);
  ASSERT_TRUE(got);
  std::map<std::string, std::pair<bool, bool>> kinds;  // name: dir, regular
  for (const auto& e : *got) kinds[e.name] = {e.dir, e.regular};
  // A link to a file counts as regular, but a link to a folder is not reported as a folder, so a
  // walk that descends on dir stays out of it. A dangling link is listed with both flags false.
  EXPECT_EQ(kinds, (std::map<std::string, std::pair<bool, bool>>{{"dangling", {false, false}},
                                                                 {"file", {false, true}},
                                                                 {"sub", {true, false}},
                                                                 {"to-file", {false, true}},
                                                                 {"to-sub", {false, false}}}));
  EXPECT_EQ(platform::ListDir(Path("nope")).error().Text(), "open " + Path("nope") + ": No such file or directory");
}

}  // namespace

namespace {

// Folders and files an older build left open to others are narrowed to the
// owner's rights, whatever depth; a program stays runnable, and a link's
// target outside is left alone.
TEST_F(FsTest, PrivateFolderKeepsEverythingInItToItsOwner) {
  const std::string outside = Path("outside"), data = Path("data");
  fs::create_directories(data + "/core/logs");
  struct {
    std::string path;
    unsigned before, after;
  } cases[] = {
      {data, 0755, 0700},
      {data + "/config.yaml", 0644, 0600},
      {data + "/core", 0775, 0700},
      {data + "/core/core", 0755, 0700},
      {data + "/core/logs", 0777, 0700},
      {data + "/core/logs/a.log", 0666, 0600},
      {data + "/core/logs/b.log", 0600, 0600},
  };
  for (const auto& c : cases) {
    if (!fs::is_directory(c.path)) {
      ASSERT_TRUE(platform::WriteFileAtomic(c.path, "x", 0600));
    }
    // chmod sets the starting mode exactly, whereas a mode given at creation would be narrowed by
    // the umask, turning 0666 into 0644 under 022.
    ASSERT_EQ(::chmod(c.path.c_str(), c.before), 0);
  }
  ASSERT_TRUE(platform::WriteFileAtomic(outside, "x", 0644));
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  fs::create_symlink(outside, data + "/link");
  ASSERT_TRUE(platform::MakePrivateDir(data));
  for (const auto& c : cases) EXPECT_EQ(modeOf(c.path), c.after) << c.path;
  // Changing the mode through the link would have made this 0600.
  EXPECT_EQ(modeOf(outside), 0644u);
  // A folder that is not there yet is made, and made private.
  ASSERT_TRUE(platform::MakePrivateDir(data + "/new/deeper"));
  EXPECT_EQ(modeOf(data + "/new/deeper"), 0700u);
}

// Only what an interrupted write leaves is taken for a leftover.
TEST_F(FsTest, LeftoverTemporaryFilesAreRemovedAndNothingElse) {
  // ".x." and 12 digits make 15 characters, the shortest name IsTempName accepts. The kept names
  // each miss one rule: no suffix, capital hex digits, 11 digits, no leading dot, or "-" where the
  // last dot belongs.
  const std::vector<std::string> leftovers{".a.yaml.0123456789ab", ".config.yaml.ffffffffffff", ".x.000000000000"};
  const std::vector<std::string> kept{"a.yaml",
                                      ".a.yaml",
                                      ".a.yaml.0123456789AB",
                                      ".a.yaml.0123456789a",
                                      "a.yaml.0123456789ab",
                                      ".a.yaml-0123456789ab"};
  for (const auto& name : leftovers) ASSERT_TRUE(platform::WriteFileAtomic(Path(name), "x", 0600));
  for (const auto& name : kept) ASSERT_TRUE(platform::WriteFileAtomic(Path(name), "x", 0600));
  fs::create_directory(Path(".d.yaml.0123456789ab"));
  // Written just now, each may still be a live writer's: none goes yet.
  EXPECT_EQ(platform::RemoveLeftoverTemps(dir_), 0u);
  // Aged past the limit, they are leftovers.
  const auto old = fs::file_time_type::clock::now() - platform::kLeftoverTempAge - std::chrono::seconds(5);
  // Everything is aged to 65 seconds, past the 60 second limit, the kept files and the folder
  // included. What survives the second call therefore does so by its name or by being a folder,
  // not by its age.
  for (const auto& e : fs::directory_iterator(dir_)) fs::last_write_time(e.path(), old);
  EXPECT_EQ(platform::RemoveLeftoverTemps(dir_), leftovers.size());
  auto names = Names();
  std::sort(names.begin(), names.end());
  auto expected = kept;
  expected.push_back(".d.yaml.0123456789ab");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

}  // namespace
