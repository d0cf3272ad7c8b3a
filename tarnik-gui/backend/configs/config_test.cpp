/*
 * Checks the configuration's text form from both sides: the exact bytes Marshal writes, and what
 * Unmarshal accepts, ignores or refuses. The round-trip tests feed the output of one to the other
 * and compare whole Config values, so a field handled by only one of them shows up. The JSON
 * record is compared as one string.
 */
#include "tarnik-gui/backend/configs/config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/definition/definition.h"
#include "tarnik-gui/backend/global/global.h"
#include "tests/support/testdir.h"

namespace {

using configs::Config;

class ConfigFile : public testing_support::TempDirTest {};

TEST_F(ConfigFile, DefaultsAreElevenExactLines) {
  // A blank in the base path must not make the database path quoted.
  global::SetBasePath(Path("base dir"));
  // Read back rather than reusing the argument, because SetBasePath makes the path absolute.
  const std::string base = global::BasePath();
  const std::string expected =
      "app:\n"
      "    default-address: " +
      definition::Scalar(TARNIK_DEFAULT_ADDRESS) +
      "\n"
      "    defaulttls: true\n"
      "windows:\n"
      "    title: TARNIK内网穿透\n"
      "    width: 1024\n"
      "    height: 768\n"
      "    always-on-top: false\n"
      "sqlite:\n"
      "    file: " +
      base +
      "/data/data.db\n"
      "    log-level: info\n";
  const std::string text = configs::Marshal(configs::Defaults());
  EXPECT_EQ(text, expected);
  // Three section headings and eight values make the eleven lines.
  EXPECT_EQ(testing_support::Lines(text).size(), 11u);

  auto back = configs::Unmarshal(text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, configs::Defaults());
}

// Each text has its own trap when left unquoted: true is a YAML boolean, "a: b" holds a key
// separator, and an empty value is a null.
TEST(ConfigMarshal, QuotesTextsThatWouldReadBackAsSomethingElse) {
  Config c;
  c.app.DefaultAddress = "true";
  c.windows.Title = "a: b";
  c.sqlite.LogLevel = "";
  const std::string text = configs::Marshal(c);
  EXPECT_NE(text.find("    default-address: \"true\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    title: \"a: b\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    log-level: \"\"\n"), std::string::npos) << text;
  auto back = configs::Unmarshal(text);
  ASSERT_TRUE(back) << back.error().Text();
  // The fields left unset count too: zero sizes and an empty file must survive the round trip.
  EXPECT_EQ(*back, c);
}

TEST(ConfigUnmarshal, ReadingRules) {
  struct Case {
    const char* name;
    std::string yaml;
    Config want;
  };
  // Each want names only the fields that should be filled. In the case with "Title: upper" the key
  // differs in case, so the title stays empty, and only the height of 5 is read.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"only a comment", "# nothing here\n", {}},
      {"hyphenated tls key is not the field",
       "app:\n    default-address: a.example\n    default-tls: true\n",
       {.app = {"a.example", false}}},
      {"no windows section",
       "app:\n    defaulttls: true\nsqlite:\n    file: /d/data.db\n    log-level: warn\n",
       {.app = {"", true}, .sqlite = {"/d/data.db", "warn"}}},
      {"no sqlite section",
       "windows:\n    title: T\n    width: 800\n    height: 600\n    always-on-top: true\n",
       {.windows = {"T", 800, 600, true}}},
      {"unknown keys ignored, absent keys empty",
       "extra: 1\napp:\n    other: 2\nwindows:\n    Title: upper\n    height: 5\n",
       {.windows = {"", 0, 5, false}}},
      {"null values read as empty", "app:\nwindows:\n    title:\n    width: ~\n", {}},
      {"numbers are texts where a text belongs", "windows:\n    title: 1000\n", {.windows = {"1000", 0, 0, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = configs::Unmarshal(c.yaml);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// The failures come from three places: "wide" and "maybe" fail in the value conversion, "app:
// text" and the top-level list in requireMap, and the open bracket in the parser itself.
TEST(ConfigUnmarshal, WrongShapeFailsWithTheReadersText) {
  const std::vector<std::string> bad = {
      "windows:\n    width: wide\n", "app:\n    defaulttls: maybe\n", "app: text\n", "- a\n- b\n", "windows: [\n",
  };
  for (const auto& yaml : bad) {
    SCOPED_TRACE(yaml);
    auto got = configs::Unmarshal(yaml);
    ASSERT_FALSE(got);
    // The library puts its name in its error texts; requireMap throws the library's own exception
    // type, so its errors match as well.
    EXPECT_NE(got.error().Text().find("yaml-cpp"), std::string::npos) << got.error().Text();
  }
}

// Comparing the dumped text also pins the order of sections and keys.
TEST(ConfigJson, NamesEverySection) {
  Config c{.app = {"h", true}, .windows = {"T", 1, 2, false}, .sqlite = {"/f", "info"}};
  EXPECT_EQ(configs::ToJson(c).dump(), R"({"app":{"default-address":"h","default-tls":true},)"
                                       R"("windows":{"title":"T","width":1,"height":2,"always-on-top":false},)"
                                       R"("sqlite":{"file":"/f","log-level":"info"}})");
}

}  // namespace
