/*
 * Checks the worker status record in three respects: its sort order, its JSON form and the
 * tolerant reading back. The list tests set two routes to one result side by side, DumpInfos
 * against a tree of ToJson and ParseWorkerInfos against WorkerInfosFromJson, so a change made on
 * one side alone shows up as a difference. WorkerInfo declares no equality operator, so records
 * are compared through their JSON or by their names.
 */
#include "core/pkg/common/workerinfo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using common::WorkerInfo;
using common::WorkerInfoSort;

/// A record with only a name and a running flag.
WorkerInfo named(const std::string& name, bool running = false) {
  WorkerInfo w;
  w.Name = name;
  w.IsRunning = running;
  return w;
}

// Keeps the list's order and length; a record read from something that was no object appears as an
// empty name.
std::vector<std::string> namesOf(const std::vector<WorkerInfo>& list) {
  std::vector<std::string> names;
  for (const auto& w : list) names.push_back(w.Name);
  return names;
}

TEST(WorkerInfoSortTest, RunningFirstThenNamesDescending) {
  struct Case {
    const char* title;
    std::vector<WorkerInfo> in;
    std::vector<std::string> want;
  };
  // In the mixed case c and b run and lead; z, a and B follow, because 'B' (0x42) is below 'a'
  // (0x61) in byte order. In the bytes case 0xC3 must count as 195 and beat 'a' (97); compared as
  // a signed char it would be -61 and come last. "a.yaml2" goes before "a.yaml" since the longer
  // of two strings with a common start is the greater.
  const std::vector<Case> cases = {
      {"running before stopped", {named("api.yaml"), named("web.yaml", true)}, {"web.yaml", "api.yaml"}},
      {"both running", {named("a.yaml", true), named("b.yaml", true)}, {"b.yaml", "a.yaml"}},
      {"mixed",
       {named("a.yaml"), named("c.yaml", true), named("z.yaml"), named("b.yaml", true), named("B.yaml")},
       {"c.yaml", "b.yaml", "z.yaml", "a.yaml", "B.yaml"}},
      {"whole key, bytes unsigned",
       {named("a.yaml"), named("a.yaml2"), named("\xc3\xa9.yaml")},
       {"\xc3\xa9.yaml", "a.yaml2", "a.yaml"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    // The cases are const, so the sorter gets its own copy of the list and sorts that in place.
    WorkerInfoSort s{c.in};
    s.Sort();
    EXPECT_EQ(namesOf(s.items), c.want) << c.title;
  }
}

TEST(WorkerInfoSortTest, LenLessSwap) {
  WorkerInfoSort s{{named("a.yaml"), named("b.yaml", true), named("c.yaml")}};
  EXPECT_EQ(s.Len(), 3u);
  EXPECT_TRUE(s.Less(1, 0));  // running before stopped
  EXPECT_FALSE(s.Less(0, 1));
  EXPECT_TRUE(s.Less(2, 0));  // c before a
  // No record goes before itself: a stable sort needs a strict ordering, and a Less that is true
  // for equal records would break it.
  EXPECT_FALSE(s.Less(0, 0));
  // Swap exchanges the two places and nothing more: b.yaml stays in the middle although it is the
  // one running.
  s.Swap(0, 2);
  EXPECT_EQ(namesOf(s.items), (std::vector<std::string>{"c.yaml", "b.yaml", "a.yaml"}));
}

TEST(WorkerInfoTest, JsonMembersInFieldOrder) {
  // Designated initializers must follow the order of declaration, so moving a field in WorkerInfo
  // stops this from compiling until the order here, and with it the expected text, is looked at
  // again.
  const WorkerInfo info{.Name = "abc.yaml",
                        .Pid = "42",
                        .RSS = "1.50MB",
                        .VMS = "10.00MB",
                        .IsRunning = true,
                        .RunTime = 1709647629,
                        .Enable = true,
                        .ErrMsg = "x",
                        .Phase = "pausing",
                        .Restarts = 3,
                        .LastExit = "exit status 3",
                        .LastExitAt = 1709647630,
                        .GivenUp = false,
                        .RetryAt = 1709647635,
                        .CPU = 12.345,
                        .Memory = 1572864,
                        .Health = "unhealthy",
                        .HealthAt = 1709647640,
                        .HealthReason = "health check failed: GET http://127.0.0.1:80/: status 503"};
  // The texts are compared, not the trees, so the order of the members is pinned too. CPU goes in
  // as 12.345 and comes out as 12.3, cut to one decimal.
  EXPECT_EQ(common::ToJson(info).dump(),
            R"({"Name":"abc.yaml","Pid":"42","RSS":"1.50MB","VMS":"10.00MB","IsRunning":true,)"
            R"("RunTime":1709647629,"Enable":true,"ErrMsg":"x","Phase":"pausing","Restarts":3,)"
            R"("LastExit":"exit status 3","LastExitAt":1709647630,"GivenUp":false,"RetryAt":1709647635,)"
            R"("CPU":12.3,"Memory":1572864,"Health":"unhealthy","HealthAt":1709647640,)"
            R"("HealthReason":"health check failed: GET http://127.0.0.1:80/: status 503"})");
  // A default record still writes its empty members, and CPU stays a floating number: 0.0, not 0.
  EXPECT_EQ(common::ToJson(WorkerInfo{}).dump(),
            R"({"Name":"","Pid":"","RSS":"","VMS":"","IsRunning":false,"RunTime":0,"Enable":false,"ErrMsg":"",)"
            R"("Phase":"","Restarts":0,"LastExit":"","LastExitAt":0,"GivenUp":false,"RetryAt":0,"CPU":0.0,"Memory":0,)"
            R"("Health":"","HealthAt":0,"HealthReason":""})");
}

// The status list written straight out is the text the records' JSON gives,
// down to escapes, broken bytes and the share's one decimal.
TEST(WorkerInfoTest, ListTextIsTheRecordsJson) {
  // No records give null, while the array built further down would give [] for an empty list;
  // hence this check on its own.
  EXPECT_EQ(common::DumpInfos({}), "null");
  // The second record gathers what a hand-written JSON writer can get wrong: quotes, backslashes,
  // control bytes, valid multi-byte UTF-8 and the byte 0xff, which is never valid UTF-8. RunTime
  // and Restarts are the two ends of the 64-bit range; the lowest is written as a subtraction
  // because 9223372036854775808 does not fit the signed type before the minus applies.
  std::vector<WorkerInfo> list = {WorkerInfo{}, WorkerInfo{.Name = "a \"q\" \\ b.yaml",
                                                           .Pid = "-1",
                                                           .RSS = "\xC3\xA9",
                                                           .VMS = "\x01\x1f\x7f",
                                                           .IsRunning = true,
                                                           .RunTime = -9223372036854775807 - 1,
                                                           .ErrMsg = "line\nnext\ttab\xff",
                                                           .Phase = "/",
                                                           .Restarts = 9223372036854775807,
                                                           .LastExit = "\xE2\x82\xAC",
                                                           .GivenUp = true,
                                                           .CPU = 0.05,
                                                           .Memory = 1}};
  // Shares that are delicate at one decimal: 0.04 has nothing left to show, 99.95 lies between
  // 99.9 and 100.0, 100.0 must keep its ".0", and 1e-9 would need an exponent if written in full.
  for (double cpu : {0.04, 12.345, 99.95, 100.0, 1e-9, 4096.25}) list.push_back(WorkerInfo{.Name = "c", .CPU = cpu});
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& info : list) all.push_back(common::ToJson(info));
  // The replace handler writes U+FFFD for the broken byte; the default one would throw. The false
  // leaves non-ASCII characters as they are instead of escaping them.
  EXPECT_EQ(common::DumpInfos(list), all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Reading the list from its text gives what reading its document gives, for
// whatever a host may send: odd spellings, kinds, nesting and broken text.
TEST(WorkerInfoTest, ListReadFromTextIsListReadFromDocument) {
  // With exceptions switched off, broken text parses to a discarded value. That is not an array,
  // so it reads as an empty list, just what ParseWorkerInfos has to give.
  const auto fromDocument = [](const std::string& text) {
    return common::WorkerInfosFromJson(nlohmann::json::parse(text, nullptr, false));
  };
  // Equal means equal text, so two CPU values that differ only after the first decimal count as
  // the same.
  const auto same = [](const std::vector<WorkerInfo>& a, const std::vector<WorkerInfo>& b) {
    return common::DumpInfos(a) == common::DumpInfos(b);
  };
  // No results are written down: the reader of documents is the measure. A document sorts its keys
  // and keeps the last of two identical ones, while text arrives in written order, so the
  // spellings of Name come in several orders. An inner Name must not reach the outer record, and
  // 18446744073709551615 does not fit the signed Restarts. In the broken texts a full record comes
  // before the error, and a reader working straight from the text has to drop it again.
  std::vector<std::string> texts = {
      "null",
      "[]",
      "{}",
      "\"x\"",
      "5",
      "[1,null,\"s\",[1,{\"Name\":\"in\"}],{}]",
      R"([{"Name":"a","name":"b","NAME":"c"}])",
      R"([{"name":"b","NAME":"c"}])",
      R"([{"NAME":"c","name":"b"}])",
      R"([{"Name":"a","Name":"b"},{"name":"x","name":"y"}])",
      R"([{"Name":{"Name":"deep"},"Pid":["1"],"RSS":"r"}])",
      R"([{"IsRunning":1,"Enable":"true","GivenUp":true,"RunTime":1.5,"Restarts":18446744073709551615}])",
      R"([{"RetryAt":-9223372036854775808,"LastExitAt":9223372036854775807,"CPU":7,"Memory":-1}])",
      R"([{"cpu":12.5,"memory":3,"ERRMSG":"e","unknown":{"a":[1,2,{"b":null}]},"Phase":null}])",
      R"([{"Name":"a"}] x)",
      R"([{"Name":"a"})",
      R"([{"Name":"a",}])",
      "",
  };
  std::vector<WorkerInfo> full(3);
  full[1] = WorkerInfo{.Name = "w\xC3\xA9", .Pid = "7", .IsRunning = true, .CPU = 3.5, .Memory = 9};
  texts.push_back(common::DumpInfos(full));
  // Every prefix of a real list: broken text reads as an empty list either way.
  const std::string whole = texts.back();
  // Cuts at 0, 7, 14 and so on land inside names, strings, numbers and literals. The list is
  // copied into whole first, because push_back may move the elements of texts and would leave a
  // reference dangling.
  for (std::size_t n = 0; n < whole.size(); n += 7) texts.push_back(whole.substr(0, n));
  for (const auto& text : texts) {
    EXPECT_TRUE(same(common::ParseWorkerInfos(text), fromDocument(text))) << text;
  }
}

TEST(WorkerInfoTest, RoundTrip) {
  // The health members are left out and travel as their defaults. CPU is a value that one decimal
  // holds exactly.
  const WorkerInfo info{.Name = "a.yaml",
                        .Pid = "1",
                        .RSS = "2",
                        .VMS = "3",
                        .IsRunning = true,
                        .RunTime = -5,
                        .Enable = true,
                        .ErrMsg = "e",
                        .Phase = "given up",
                        .Restarts = 7,
                        .LastExit = "signal: killed",
                        .LastExitAt = 9,
                        .GivenUp = true,
                        .RetryAt = 0,
                        .CPU = 99.5,
                        .Memory = 4096};
  // The detour through text turns the ordered_json of ToJson into the plain json the reader takes;
  // the member order is lost on the way and must not matter.
  const WorkerInfo back = common::WorkerInfoFromJson(nlohmann::json::parse(common::ToJson(info).dump()));
  EXPECT_EQ(common::ToJson(back), common::ToJson(info));
}

TEST(WorkerInfoTest, TolerantDecoding) {
  struct Case {
    const char* text;
    WorkerInfo want;
  };
  // Wrong kinds are not converted: 1 is not true, "7" is not 7, and 1.5 is not cut to 1. CPU is a
  // floating member and does take the integer 3. One bad member leaves its neighbours alone, as
  // pid "9" beside the RunTime of 1.5 shows. The positional records fill the fields from Name to
  // ErrMsg in order of declaration.
  const std::vector<Case> cases = {
      {R"({"name":"a.yaml","ISRUNNING":true,"runtime":7,"Extra":[1],"enable":true,"errmsg":"bad"})",
       {"a.yaml", "", "", "", true, 7, true, "bad"}},
      {R"({"Name":1,"Pid":42,"RSS":null,"IsRunning":"true","RunTime":"7","Enable":1,"ErrMsg":false})", {}},
      {R"({"RunTime":1.5,"pid":"9"})", {"", "9", "", "", false, 0, false, ""}},
      {R"({"cpu":3,"Restarts":2.5,"Memory":"1","GivenUp":1})", {.CPU = 3}},
      {"{}", {}},
      {"null", {}},
      {R"(["Name"])", {}},
  };
  for (const auto& c : cases) {
    const WorkerInfo got = common::WorkerInfoFromJson(nlohmann::json::parse(c.text));
    EXPECT_EQ(common::ToJson(got), common::ToJson(c.want)) << c.text;
  }
}

TEST(WorkerInfoTest, ListDecoding) {
  EXPECT_TRUE(common::WorkerInfosFromJson(nlohmann::json::parse("null")).empty());
  // A lone object is not taken for a list of one.
  EXPECT_TRUE(common::WorkerInfosFromJson(nlohmann::json::parse(R"({"Name":"a"})")).empty());
  // The 3 in the middle becomes an empty record and is not dropped, so places in the list match
  // places in the array.
  const auto list = common::WorkerInfosFromJson(nlohmann::json::parse(R"([{"Name":"a.yaml"},3,{"name":"b.yaml"}])"));
  EXPECT_EQ(namesOf(list), (std::vector<std::string>{"a.yaml", "", "b.yaml"}));
}

}  // namespace
