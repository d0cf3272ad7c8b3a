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
  NewWorkerReq r = DecodeNewWorkerReq(R"({"name":"web","args":["a",3,"b"],"env":null,"enable":"yes"})");
  EXPECT_EQ(r.Name, "web");
  EXPECT_EQ(r.Def.Args, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r.Def.Env.empty());
  EXPECT_FALSE(r.Def.Enable);
}

}  // namespace
}  // namespace common
