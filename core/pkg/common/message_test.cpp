#include "core/pkg/common/message.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Message, EncodesCompactInOrder) {
  EXPECT_EQ(EncodeReply("update", OkContent()), R"({"Tp":"update","Content":"\"success\""})");
  EXPECT_EQ(EncodeReply("stop", FailContent("service does not exist")),
            R"({"Tp":"stop","Content":"\"service does not exist\""})");
  EXPECT_EQ(EncodeRequest({"update", Dump("abc"), "t0k"}), R"({"Tp":"update","Content":"\"abc\"","Token":"t0k"})");
  // A broken byte in an argument never stops the encoder.
  EXPECT_EQ(Dump("a\xff"), "\"a\xEF\xBF\xBD\"");
  NewWorkerReq r{"web", {"", "/bin/x", {}, {"a1", "a2"}, "", true}};
  EXPECT_EQ(Encode(r),
            R"({"Name":"web","Dir":"","Binary":"/bin/x","Env":[],"Args":["a1","a2"],"LogFile":"","Enable":true})");
}

TEST(Message, DecodesTolerantly) {
  struct Case {
    std::string line;
    std::string tp, content, token;
  } cases[] = {
      {R"({"Tp":"ping","Content":"null","Token":"x"})", "ping", "null", "x"},
      {R"({"tp":"ping","CONTENT":"null","extra":[1,2]})", "ping", "null", ""},
      {R"({"Tp":5,"Content":"null"})", "", "null", ""},  // a wrong kind leaves only that field empty
      {R"({"Tp":"ping")", "", "", ""},                   // not JSON: nothing decoded
      {R"([1,2])", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    Message m = Decode(c.line);
    EXPECT_EQ(m.Tp, c.tp) << c.line;
    EXPECT_EQ(m.Content, c.content) << c.line;
    EXPECT_EQ(m.Token, c.token) << c.line;
  }
  EXPECT_EQ(DecodeText("\"abc\""), "abc");
  EXPECT_EQ(DecodeText("null"), "");
}

// A member of the wrong type is refused by name rather than read as empty
// (an "Args" of "a b" once became no arguments, an "Enable" of "true" false).
TEST(Message, NewRequestMembersOfTheWrongTypeAreRefused) {
  auto r = DecodeNewWorkerReq(R"({"name":"web","ARGS":["a","b"],"env":null,"Enable":true,"extra":1})");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Name, "web");
  EXPECT_EQ(r->Def.Args, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r->Def.Env.empty());
  EXPECT_TRUE(r->Def.Enable);
  struct Case {
    const char* content;
    const char* refusal;
  } cases[] = {
      {R"({"Name":"w","Args":"a b"})", R"(Args: expected a list of texts, got "a b")"},
      {R"({"Name":"w","Args":["a",3,"b"]})", R"(Args: expected a list of texts, got ["a",3,"b"])"},
      {R"({"Name":"w","Enable":"true"})", R"(Enable: expected true or false, got "true")"},
      {R"({"Name":"w","Enable":1})", "Enable: expected true or false, got 1"},
      {R"({"Name":7})", "Name: expected a text, got 7"},
      {R"({"Name":"w","Env":{"A":"1"}})", R"(Env: expected a list of texts, got {"A":"1"})"},
      {R"({"Name":"w","binary":["/bin/sh"]})", R"(Binary: expected a text, got ["/bin/sh"])"},
  };
  for (const auto& c : cases) {
    auto refused = DecodeNewWorkerReq(c.content);
    ASSERT_FALSE(refused) << c.content;
    EXPECT_EQ(refused.error().Text(), c.refusal);
  }
  // Content that is no record reads as all empty, as before.
  auto empty = DecodeNewWorkerReq("[1]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Name, "");
}

}  // namespace
}  // namespace common
