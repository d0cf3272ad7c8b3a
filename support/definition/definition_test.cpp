#include "support/definition/definition.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform/file.h"
#include "tests/support/os.h"
#include "tests/support/testdir.h"

namespace {

using definition::Definition;

TEST(Marshal, ExactBytes) {
  struct Case {
    const char* name;
    Definition def;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "dir: \"\"\nbinary: \"\"\nenv: []\nargs: []\nlog-file: \"\"\nenable: false\n"},
      {"full",
       {"/srv/app",
        "/srv/app/tarnik",
        {"A=1", "B=two words"},
        {"-addr", "k::8080", "--tls=true"},
        "/srv/logs/x.log",
        true},
       "dir: /srv/app\n"
       "binary: /srv/app/tarnik\n"
       "env:\n"
       "    - A=1\n"
       "    - B=two words\n"
       "args:\n"
       "    - -addr\n"
       "    - k::8080\n"
       "    - --tls=true\n"
       "log-file: /srv/logs/x.log\n"
       "enable: true\n"},
      {"quoted",
       {"", "1000", {}, {"", "true", "- x"}, "a: b", false},
       "dir: \"\"\n"
       "binary: \"1000\"\n"
       "env: []\n"
       "args:\n"
       "    - \"\"\n"
       "    - \"true\"\n"
       "    - \"- x\"\n"
       "log-file: \"a: b\"\n"
       "enable: false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(definition::Marshal(c.def), c.bytes);
    auto back = definition::Unmarshal(c.bytes);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, c.def);
  }
}

TEST(Unmarshal, AcceptsAnyLayoutOfTheSameMapping) {
  const Definition full{"/d", "/d/b", {"A=1"}, {"-x", "y"}, "/l", true};
  struct Case {
    const char* name;
    std::string yaml;
    Definition want;
  };
  const std::vector<Case> cases = {
      {"empty text", "", {}},
      {"only a comment", "# nothing here\n", {}},
      {"document markers", "---\ndir: /d\n...\n", {.Dir = "/d"}},
      {"key order", "enable: true\nlog-file: /l\nargs: [-x, y]\nenv: [A=1]\nbinary: /d/b\ndir: /d\n", full},
      {"flow mapping", "{dir: /d, binary: /d/b, env: [A=1], args: [-x, y], log-file: /l, enable: yes}", full},
      {"other indent", "dir: '/d'\nbinary: \"/d/b\"\nenv:\n- A=1\nargs:\n  - -x\n  - y\nlog-file: /l\nenable: on\n",
       full},
      {"extra keys ignored", "name: other\ndir: /d\nnested: {a: [1, 2]}\n", {.Dir = "/d"}},
      {"missing keys", "binary: /d/b\n", {.Binary = "/d/b"}},
      {"null values", "dir:\nbinary: ~\nenv: ~\nargs: null\nlog-file:\nenable:\n", {}},
      {"null list item", "args:\n    - \n    - x\n", {.Args = {"", "x"}}},
      {"quoted null stays text", "dir: \"null\"\nbinary: '~'\n", {.Dir = "null", .Binary = "~"}},
      {"numbers read as text", "binary: 1000\nargs: [3.5, 0x1F]\n", {.Binary = "1000", .Args = {"3.5", "0x1F"}}},
      {"windows line ends", "dir: /d\r\nenable: true\r\n", {.Dir = "/d", .Enable = true}},
      {"old booleans", "enable: Yes\n", {.Enable = true}},
      {"false", "enable: off\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = definition::Unmarshal(c.yaml);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Unmarshal, WrongKindsFailWithTheReadersError) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"list for binary", "binary: [a, b]\n", "yaml-cpp: error at line 1, column 9: bad conversion"},
      {"mapping for dir", "dir:\n  a: b\n", "yaml-cpp: error at line 2, column 3: bad conversion"},
      {"enable maybe", "dir: /d\nenable: maybe\n", "yaml-cpp: error at line 2, column 9: bad conversion"},
      {"mapping for args", "args: {a: b}\n", "yaml-cpp: error at line 1, column 7: bad conversion"},
      {"text for env", "env: A=1\n", "yaml-cpp: error at line 1, column 6: bad conversion"},
      {"nested list item", "args: [a, [b]]\n", "yaml-cpp: error at line 1, column 11: bad conversion"},
      {"not yaml", "dir: [unclosed\n", "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
      {"top level text", "just some text\n",
       "yaml-cpp: error at line 1, column 1: a definition must be a mapping of keys, found a text"},
      {"top level list", "- dir: /d\n",
       "yaml-cpp: error at line 1, column 1: a definition must be a mapping of keys, found a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = definition::Unmarshal(c.yaml);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

class DefinitionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing_support::NewTempDir("tarnik-def");
    ASSERT_FALSE(pattern.empty());
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(DefinitionFile, SaveThenLoad) {
  const std::string path = dir_ + "/abc.yaml";
  const Definition def{"", "/usr/bin/x", {}, {"-c", "a: b"}, "", true};
  ASSERT_TRUE(definition::Save(path, def));
  auto st = platform::Stat(path);
  ASSERT_TRUE(st && st->exists);
  EXPECT_EQ(st->mode, testing_support::kUnixModes ? 0600u : 0644u);  // it may hold a key
  auto back = definition::Load(path);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, def);
}

TEST_F(DefinitionFile, LoadErrors) {
  auto missing = definition::Load(dir_ + "/none.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + dir_ + "/none.yaml: " + testing_support::MissingFileText());

  auto saved = definition::Save(dir_ + "/bad.yaml", {});
  ASSERT_TRUE(saved);
  std::FILE* f = std::fopen((dir_ + "/bad.yaml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("enable: maybe\n", f);
  std::fclose(f);
  auto bad = definition::Load(dir_ + "/bad.yaml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "yaml-cpp: error at line 1, column 9: bad conversion");
}

}  // namespace
