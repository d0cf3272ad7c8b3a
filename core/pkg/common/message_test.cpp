#include "core/pkg/common/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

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

TEST(Message, ANewRequestCarriesItsHealthCheck) {
  NewWorkerReq r{"tun", {.Binary = "/bin/x"}};
  r.Def.Check = definition::HealthCheck{
      .Command = {"/bin/probe", "-q"}, .Timeout = std::chrono::milliseconds(300), .Failures = 2, .Restart = true};
  const std::string content = Encode(r);
  EXPECT_NE(content.find(R"("Check":{"Tcp":"","Http":"","Command":["/bin/probe","-q"],"Interval":"10s",)"
                         R"("Timeout":"300ms","Failures":2,"Grace":"10s","Restart":true})"),
            std::string::npos)
      << content;
  auto back = DecodeNewWorkerReq(content);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Def, r.Def);
  // A setting of the wrong kind is refused with its place.
  auto bad = DecodeNewWorkerReq(R"({"Name":"t","Check":{"Tcp":"a:1","Interval":10}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "Check.Interval: expected a time such as 10s, got 10");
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
      // Lines the plain reader leaves to the tolerant one, and lines it refuses.
      {R"({"Tp":"a","Tp":"b","Content":"c"})", "b", "c", ""},       // the last of two
      {R"({"Tp":"ping", "Content":"null"} )", "ping", "null", ""},  // blanks
      {R"({"Tp":"\u0070ing","Content":"\u00e9\t\"\\\/"})", "ping", "\xC3\xA9\t\"\\/", ""},
      {"{\"Tp\":\"p\xC3\xA9\",\"Content\":\"null\"}", "p\xC3\xA9", "null", ""},
      {"{\"Tp\":\"a\tb\",\"Content\":\"null\"}", "", "", ""},  // a raw tab is not JSON
      {R"({"Tp":"ping","Content":"null"}x)", "", "", ""},
      {R"({"Tp":"ping","Content":"\u12")", "", "", ""},
      {R"({"Tp":"ping","Content":"\q"})", "", "", ""},
      {R"({"Tp":"ping",)", "", "", ""},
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

// Every text survives the trip through a reply line, whichever reader takes it.
TEST(Message, RepliesOfAnyTextDecodeToThatText) {
  std::mt19937 random(7);
  const std::string pieces[] = {"a",    "\"",       "\\",           "/", "\n", "\t", "\x01", "\x1f",
                                "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "{", ",",  ":",  " "};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 24);
    for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
    const Message m = Decode(EncodeRequest({"t" + text, text, text + "k"}));
    ASSERT_EQ(m.Tp, "t" + text);
    ASSERT_EQ(m.Content, text);
    ASSERT_EQ(m.Token, text + "k");
    // A reply is written straight when it can be, and then byte for byte as the library writes it.
    const std::string reply = EncodeReply("t" + text, text);
    ASSERT_EQ(reply, Dump(nlohmann::ordered_json{{"Tp", "t" + text}, {"Content", text}})) << text;
    ASSERT_EQ(Decode(reply).Content, text);
  }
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
