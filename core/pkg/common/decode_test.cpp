/*
 * Checks the tolerant readers against tables of JSON texts, one row per case, with the row's input
 * printed on failure. Member is tested for its choice between spellings, and the value readers for
 * the empty value they give on a wrong kind or a nullptr.
 */
#include "core/pkg/common/decode.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(DecodeTest, MemberPrefersExactThenIgnoresCase) {
  // Both spellings of name are present, so each lookup must pick its own; PID has only one, so Pid
  // and pid must both fold to it.
  const json object = json::parse(R"({"name":"lower","Name":"exact","PID":"7"})");
  struct Case {
    const char* name;
    const char* want;  // nullptr: no member
  };
  // "Nam" makes sure that a mere prefix of a name does not match.
  const std::vector<Case> cases = {
      {"Name", "exact"}, {"name", "lower"}, {"Pid", "7"}, {"pid", "7"}, {"Other", nullptr}, {"Nam", nullptr},
  };
  for (const auto& c : cases) {
    const json* got = common::Member(object, c.name);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(DecodeTest, MemberOfNonObjectIsAbsent) {
  for (const char* text : {"null", "[1,2]", "\"Name\"", "3"}) {
    EXPECT_EQ(common::Member(json::parse(text), "Name"), nullptr) << text;
  }
}

TEST(DecodeTest, ScalarsOfEveryKind) {
  struct Case {
    const char* value;
    std::string text;
    bool flag;
    std::int64_t number;
  };
  // Each text goes through all three readers, so a row gives a real value for at most one of them.
  const std::vector<Case> cases = {
      {R"("abc")", "abc", false, 0},
      {"true", "", true, 0},
      {"false", "", false, 0},
      {"42", "", false, 42},
      {"-7", "", false, -7},
      {"9223372036854775807", "", false, 9223372036854775807LL},
      {"9223372036854775808", "", false, 0},  // out of range
      {"1.5", "", false, 0},
      {"null", "", false, 0},
      {"[]", "", false, 0},
      {"{}", "", false, 0},
  };
  for (const auto& c : cases) {
    const json v = json::parse(c.value);
    EXPECT_EQ(common::TextOf(&v), c.text) << c.value;
    EXPECT_EQ(common::BoolOf(&v), c.flag) << c.value;
    EXPECT_EQ(common::IntOf(&v), c.number) << c.value;
  }
  // nullptr is what Member returns for an absent member.
  EXPECT_EQ(common::TextOf(nullptr), "");
  EXPECT_FALSE(common::BoolOf(nullptr));
  EXPECT_EQ(common::IntOf(nullptr), 0);
}

TEST(DecodeTest, TextsOf) {
  struct Case {
    const char* value;
    std::vector<std::string> want;
  };
  // Elements that are not strings drop out and the rest close up in order.
  const std::vector<Case> cases = {
      {R"(["a","b"])", {"a", "b"}}, {R"(["a",1,null,"c",true])", {"a", "c"}}, {"[]", {}}, {"null", {}}, {R"("a")", {}},
  };
  for (const auto& c : cases) {
    const json v = json::parse(c.value);
    EXPECT_EQ(common::TextsOf(&v), c.want) << c.value;
  }
  EXPECT_TRUE(common::TextsOf(nullptr).empty());
}

}  // namespace
