/*
 * Checks that process definitions reach the disk byte for byte and load again with the same
 * values, and pins the error texts. Each test works in a temporary folder of its own, which SetUp
 * creates and TearDown removes with all it holds. What WriteConfig wrote is read raw with Slurp,
 * and what LoadConfig has to cope with is laid down raw with Put, so a mistake shared by writer
 * and reader cannot cancel itself out.
 */
#include "core/pkg/types/config.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform/file.h"
#include "tests/support/os.h"
#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;

/// Each test gets <tmp>/data, the folder definitions live in.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing_support::NewTempDir("tarnik-types");
    // Ends the setup while base_ is still empty; going on would create "/data" at the root of the
    // file system.
    ASSERT_FALSE(pattern.empty());
    base_ = pattern;
    fs::create_directory(base_ + "/data");
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string Path(const std::string& name) const { return base_ + "/data/" + name; }

  // Binary mode keeps line ends as they are on disk, where text mode on Windows would translate
  // them. A file that cannot be opened gives an empty string.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the test reads it.
  static void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  std::string base_;
};

TEST_F(ConfigTest, WritesExactBytes) {
  struct Case {
    const char* name;
    std::string dir, binary;
    std::vector<std::string> env, args;
    std::string logFile;
    bool enable;
    std::string bytes;
  };
  // An empty value keeps its key: strings are written as "", lists as [], and enable appears even
  // when false. Lists are indented by four blanks.
  const std::vector<Case> cases = {
      {"full",
       "/opt/tarnik",
       "/opt/tarnik/tarnik",
       {"LANG=C"},
       {"-addr", "example.com:7000", "--tls=true"},
       "/opt/core/logs/x.log",
       true,
       "dir: /opt/tarnik\n"
       "binary: /opt/tarnik/tarnik\n"
       "env:\n"
       "    - LANG=C\n"
       "args:\n"
       "    - -addr\n"
       "    - example.com:7000\n"
       "    - --tls=true\n"
       "log-file: /opt/core/logs/x.log\n"
       "enable: true\n"},
      {"all empty",
       "",
       "",
       {},
       {},
       "",
       false,
       "dir: \"\"\nbinary: \"\"\nenv: []\nargs: []\nlog-file: \"\"\nenable: false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".yaml");
    // The braces fill the Definition by position, so this line depends on the order of its fields.
    ASSERT_TRUE(types::WriteConfig(path, {c.dir, c.binary, c.env, c.args, c.logFile, c.enable}));
    EXPECT_EQ(Slurp(path), c.bytes);
    auto st = platform::Stat(path);
    ASSERT_TRUE(st && st->exists);
    // Where the platform has no Unix modes, 0644 is the value expected from Stat, whatever mode
    // was asked for.
    EXPECT_EQ(st->mode, testing_support::kUnixModes ? 0600u : 0644u);  // it may hold a key

    auto back = types::LoadConfig(path);
    ASSERT_TRUE(back) << back.error().Text();
    // One of the names holds a blank: "all empty.yaml" must come back whole.
    EXPECT_EQ(back->Name, std::string(c.name) + ".yaml");
    EXPECT_EQ(back->Def.Dir, c.dir);
    EXPECT_EQ(back->Def.Binary, c.binary);
    EXPECT_EQ(back->Def.Env, c.env);
    EXPECT_EQ(back->Def.Args, c.args);
    EXPECT_EQ(back->Def.LogFile, c.logFile);
    EXPECT_EQ(back->Def.Enable, c.enable);
  }
}

TEST_F(ConfigTest, Loads) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;  // empty: loads, and Binary is "/bin/x"
  };
  // The column in the errors is where the value starts, counted from 1: "enable: " and "binary: "
  // are eight characters each, so the value is at column 9.
  const std::vector<Case> cases = {
      {"extra key ignored", "name: other.yaml\nbinary: /bin/x\n", ""},
      {"enable maybe", "binary: /bin/x\nenable: maybe\n", "yaml-cpp: error at line 2, column 9: bad conversion"},
      {"list for binary", "binary: [/bin/x]\n", "yaml-cpp: error at line 1, column 9: bad conversion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(Path("abc.yaml"), c.yaml);
    auto got = types::LoadConfig(Path("abc.yaml"));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->Name, "abc.yaml");  // from the file, never from a key
      EXPECT_EQ(got->Def.Binary, "/bin/x");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST_F(ConfigTest, NameIsTheLastPathElement) {
  // An empty file loads as well; only the name matters here.
  Put(Path("abc.yaml"), "");
  const auto old = fs::current_path();
  // The relative path needs base_ as the current folder. That setting belongs to the whole
  // process, so it is put back at the end, before TearDown removes the folder. The loop uses
  // EXPECT for this reason: a failed ASSERT would return and skip the restoring line.
  fs::current_path(base_);
  // Written by hand, and as the folder walk builds it (with the OS's separator).
  const std::vector<std::string> paths = {"data/abc.yaml", (fs::path("data") / "abc.yaml").string(),
                                          (fs::path(base_) / "data" / "abc.yaml").string()};
  for (const auto& path : paths) {
    auto got = types::LoadConfig(path);
    EXPECT_TRUE(got) << path;
    // As the loop goes on after a failed load, value_or supplies an empty Config instead of
    // reading a result that is not there.
    EXPECT_EQ(got.value_or(types::Config{}).Name, "abc.yaml") << path;
  }
  fs::current_path(old);
}

TEST_F(ConfigTest, MissingFile) {
  auto got = types::LoadConfig(Path("none.yaml"));
  ASSERT_FALSE(got);
  // The path stands in the error just as it was passed in; the system's own wording differs
  // between platforms and comes from the helper.
  EXPECT_EQ(got.error().Text(), "open " + Path("none.yaml") + ": " + testing_support::MissingFileText());
}

TEST_F(ConfigTest, MissingFolderFailsAndCreatesNothing) {
  const std::string path = base_ + "/nope/abc.yaml";
  auto r = types::WriteConfig(path, {.Binary = "/bin/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + path + ": " + testing_support::MissingFolderText());
  EXPECT_FALSE(fs::exists(base_ + "/nope"));
  // The failed write must not leave anything in the neighbouring folder either.
  EXPECT_TRUE(fs::is_empty(base_ + "/data"));
}

TEST_F(ConfigTest, RewriteReplacesTheWholeFile) {
  const std::string path = Path("abc.yaml");
  ASSERT_TRUE(types::WriteConfig(path, {"/a/long/folder",
                                        "/a/long/folder/program",
                                        {"A=1", "B=2"},
                                        {"-c", "/a/long/folder/conf.ini"},
                                        "/a/long/log",
                                        true}));
  // The second definition is much shorter than the first, so any of the old bytes left behind
  // would show at the end of the file.
  ASSERT_TRUE(types::WriteConfig(path, {.Binary = "x"}));
  EXPECT_EQ(Slurp(path), "dir: \"\"\nbinary: x\nenv: []\nargs: []\nlog-file: \"\"\nenable: false\n");
  // One entry in the folder: the rewrite leaves no temporary or backup file next to the
  // definition.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ + "/data"), fs::directory_iterator{}), 1);
}

}  // namespace
