/*
 * Tests the definition file from value to bytes to disk and back. Tables of cases pin the exact
 * text Marshal writes, the layouts Unmarshal accepts and the error texts it gives, first for the
 * plain keys and then for the health check. The last tests use a fixture with a temporary folder
 * to run Save and Load on real files. Error texts are compared whole, so a change of wording in
 * this module or in yaml-cpp shows up here.
 */
#include "support/definition/definition.h"

#include <chrono>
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

// Tests both directions against the same literal bytes. Unmarshal is fed the literal and not
// Marshal's output, so a writer and a reader that err in the same way cannot hide each other.
TEST(Marshal, ExactBytes) {
  struct Case {
    const char* name;
    Definition def;
    std::string bytes;
  };
  // The values are given by position: dir, binary, env, args, log-file, enable. Reordering the
  // members of Definition would change what these rows mean. In the "quoted" row each non-empty
  // text would otherwise read as something else: 1000 as a number, true as a boolean, "- x" as a
  // nested list, "a: b" as a mapping.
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
    // ASSERT ends the test at this row, because the next line dereferences the result.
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
  // An expected value of {} is the default definition: empty texts and lists, enable false, no
  // label and no check. Numbers keep their spelling, so 0x1F stays "0x1F" and does not become 31.
  // Quotes decide between a null and the text "null".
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
  // Positions count from 1 and point at the value, not its key: in "binary: [a, b]" the key, colon
  // and blank fill columns 1 to 8, so the list starts at 9. The rows for env and args as a whole
  // reach the throw in readList, the two top level rows the one in Unmarshal, and both must look
  // like the library's own errors.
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
    // The error may be read only from a failed result, hence ASSERT and not EXPECT.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// A health check is written after the six keys, every setting spelled out,
// and read back the same; a definition without one keeps its bytes.
TEST(HealthCheck, WrittenAfterTheSixKeysAndReadBack) {
  Definition def{.Binary = "/srv/frpc", .Enable = true};
  // Taken before the check is set, to show below that adding one only appends and leaves the
  // earlier bytes alone.
  const std::string plain = definition::Marshal(def);
  // Interval, Failures and Grace are left at their defaults, yet must appear in the text: 10000 ms
  // is written as 10s, while 500 ms stays 500ms.
  def.Check =
      definition::HealthCheck{.Tcp = "127.0.0.1:6000", .Timeout = std::chrono::milliseconds(500), .Restart = true};
  const std::string bytes = definition::Marshal(def);
  EXPECT_EQ(bytes, plain +
                       "check-tcp: 127.0.0.1:6000\n"
                       "check-interval: 10s\n"
                       "check-timeout: 500ms\n"
                       "check-failures: 3\n"
                       "check-grace: 10s\n"
                       "check-restart: true\n");
  auto back = definition::Unmarshal(bytes);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, def);

  // The command is the one kind written as a list. Two minutes are stored as 120000 ms and must
  // compare equal after the trip through text.
  def.Check = definition::HealthCheck{.Command = {"/bin/check", "--quiet"}, .Interval = std::chrono::minutes(2)};
  back = definition::Unmarshal(definition::Marshal(def));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, def);

  // A label goes before the check.
  def.Label = "时钟 01";
  // The search spans three lines to pin the order: enable, label, then the check's first key. The
  // label also shows that a blank and non-ASCII letters need no quotes.
  EXPECT_NE(definition::Marshal(def).find("enable: true\nlabel: 时钟 01\ncheck-command:\n"), std::string::npos)
      << definition::Marshal(def);
  back = definition::Unmarshal(definition::Marshal(def));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, def);

  // Only the kind given: the rest are the defaults.
  back = definition::Unmarshal("binary: x\ncheck-http: http://localhost:8080/health?full=1\n");
  ASSERT_TRUE(back && back->Check) << (back ? "no check" : back.error().Text());
  EXPECT_EQ(back->Check, (definition::HealthCheck{.Http = "http://localhost:8080/health?full=1"}));
}

// Feeds in checks that parse as YAML but make no usable health check.
TEST(HealthCheck, AnUnsoundCheckFailsNamingItsKey) {
  struct Case {
    std::string yaml;
    std::string error;
  };
  // The rows fail at different steps. "soon" is not a time, so readCheck returns before Validate
  // runs; the missing or doubled kind is found by Validate, after all fields are read. "::1:80" is
  // refused because nothing marks where the address ends and the port begins, and 70000 is past
  // the highest port, 65535.
  const std::vector<Case> cases = {
      {"check-interval: 5s\n", "a health check needs one of check-tcp, check-http or check-command"},
      {"check-tcp: a:1\ncheck-http: http://a/\n",
       "a health check has one of check-tcp, check-http or check-command, not more"},
      {"check-tcp: localhost\n", "check-tcp: want host:port, got \"localhost\""},
      {"check-tcp: \"::1:80\"\n", "check-tcp: want host:port, got \"::1:80\""},
      {"check-tcp: a:70000\n", "check-tcp: want host:port, got \"a:70000\""},
      {"check-http: https://a/\n", "check-http: want an http:// address, got \"https://a/\""},
      {"check-http: \"http://a/x y\"\n",
       "check-http: the path of \"http://a/x y\" holds a blank or a control character"},
      {"check-command: [\"\"]\n", "check-command: the program is empty"},
      {"check-tcp: a:1\ncheck-interval: soon\n", "check-interval: want a time such as 500ms, 10s or 2m, got \"soon\""},
      {"check-tcp: a:1\ncheck-interval: 50ms\n", "check-interval: at least 100ms"},
      {"check-tcp: a:1\ncheck-failures: 0\n", "check-failures: from 1 to 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto got = definition::Unmarshal("binary: x\n" + c.yaml);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
  }
  // Brackets make an IPv6 address plain.
  auto v6 = definition::Unmarshal("check-tcp: \"[::1]:80\"\n");
  ASSERT_TRUE(v6) << v6.error().Text();
  // The brackets belong to the written form only, so the parsed host comes without them.
  EXPECT_EQ(definition::ParseHostPort(v6->Check->Tcp)->host, "::1");
}

// Gives each test its own temporary folder and removes it with its contents afterwards.
class DefinitionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing_support::NewTempDir("tarnik-def");
    // GoogleTest runs TearDown even when SetUp fails here; dir_ is then still empty and remove_all
    // finds nothing to delete.
    ASSERT_FALSE(pattern.empty());
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(DefinitionFile, SaveThenLoad) {
  const std::string path = dir_ + "/abc.yaml";
  // Mixes empty fields with an argument that needs quotes, so both survive a real file.
  const Definition def{"", "/usr/bin/x", {}, {"-c", "a: b"}, "", true};
  ASSERT_TRUE(definition::Save(path, def));
  auto st = platform::Stat(path);
  ASSERT_TRUE(st && st->exists);
  // Without Unix modes the expected value is 0644, although Save asks for 0600.
  EXPECT_EQ(st->mode, testing_support::kUnixModes ? 0600u : 0644u);  // it may hold a key
  auto back = definition::Load(path);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, def);
}

TEST_F(DefinitionFile, LoadErrors) {
  auto missing = definition::Load(dir_ + "/none.yaml");
  ASSERT_FALSE(missing);
  // The system's wording for a missing file differs between platforms, so the helper supplies that
  // part.
  EXPECT_EQ(missing.error().Text(), "open " + dir_ + "/none.yaml: " + testing_support::MissingFileText());

  auto saved = definition::Save(dir_ + "/bad.yaml", {});
  ASSERT_TRUE(saved);
  std::FILE* f = std::fopen((dir_ + "/bad.yaml").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("enable: maybe\n", f);
  // Closing flushes the buffered text; Load would otherwise find an empty file and succeed.
  std::fclose(f);
  auto bad = definition::Load(dir_ + "/bad.yaml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "yaml-cpp: error at line 1, column 9: bad conversion");
}

}  // namespace
