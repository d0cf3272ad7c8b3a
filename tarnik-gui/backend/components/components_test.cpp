#include <filesystem>
#include <fstream>
#include <optional>

#include "tarnik-gui/backend/components/binding.h"
#include "tarnik-gui/backend/components/core_client.h"
#include "tarnik-gui/backend/components/host_states.h"
#include "tarnik-gui/backend/global/global.h"
#include "tarnik-gui/backend/model/model.h"
#include "tarnik-gui/backend/pkg/orm/sqlite/sqlite.h"
#include "tests/support/os.h"
#include "tests/support/testdir.h"

namespace components {
namespace {

class Bridge : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    global::SetBasePath(dir_.string());
    std::filesystem::create_directories(Path("data/core/logs"));
    std::filesystem::create_directories(Path("data/core/data"));
  }
};

TEST_F(Bridge, TailOfAnOutputLog) {
  struct Case {
    std::string content;
    long long n;
    std::string tail;
  } cases[] = {
      {"a\nb\nc\n", 50, "a\nb\nc"},  // no empty last line
      {"a\r\nb\r\nc", 2, "b\nc"},    // carriage returns dropped, last line without a line feed
      {"a\nb\n", 0, ""},
      {"a\nb\n", -1, ""},
      {std::string(65536, 'x') + "\nb\n", 5, ""},  // an over-long line stops the reading
      {std::string(65535, 'x') + "\nb\n", 1, "b"},
  };
  for (const auto& c : cases) {
    std::ofstream(Path("data/core/logs/e.log"), std::ios::binary) << c.content;
    EXPECT_EQ(TailLog("e", c.n), c.tail) << c.content.substr(0, 20);
  }
  EXPECT_EQ(TailLog("never-ran", 50), "");
}

// What one tail may take, whatever the caller asks: its lines and bytes are
// bounded, and only the end of the log that is given is read.
TEST_F(Bridge, TailsAreBounded) {
  std::string wide;  // lines of 60,000 bytes: 17 of them fit the bytes
  for (char c = 'a'; c <= 'z'; ++c) wide += std::string(60000, c) + "\n";
  std::string newest;
  for (char c = 'j'; c <= 'z'; ++c) newest += std::string(newest.empty() ? "" : "\n") + std::string(60000, c);
  struct Case {
    const char* what;
    std::string content;
    long long n;
    std::string tail;
  } cases[] = {
      {"8 MiB of empty lines, 10^12 asked", std::string(8 << 20, '\n'), 1000000000000, std::string(999, '\n')},
      {"wide lines", wide, 50, newest},
      {"an over-long line before those asked for", std::string(70000, 'x') + "\na\nb\n", 2, "a\nb"},
  };
  for (const auto& c : cases) {
    std::ofstream(Path("data/core/logs/e.log"), std::ios::binary) << c.content;
    EXPECT_EQ(TailLog("e", c.n), c.tail) << c.what;
  }
}

TEST_F(Bridge, DefinitionsAndRunsOfCore) {
  // A fresh install: core has never run to make its definitions folder.
  std::filesystem::remove_all(Path("data/core/data"));
  ASSERT_TRUE(
      SaveConfig("e", {TunnelDir(), TunnelPath(), {}, {"--tls=true", "-addr", "a"}, OutputLogPath("e"), false}));
  auto back = LoadConfig("e");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Binary, dir_.string() + "/data/tarnik/" + testing_support::Program("tarnik"));
  EXPECT_EQ(back->Args, (std::vector<std::string>{"--tls=true", "-addr", "a"}));
  // Rewritten at once with the same size, and then by another program: each read sees the file.
  ASSERT_TRUE(SaveConfig("e", {.Dir = "a", .Binary = "b"}));
  ASSERT_TRUE(SaveConfig("e", {.Dir = "c", .Binary = "d"}));
  EXPECT_EQ(LoadConfig("e").value_or(CoreConfig{}).Dir, "c");
  ASSERT_TRUE(definition::Save(DefinitionPath("e"), {.Dir = "c", .Binary = "d", .Enable = true}));
  EXPECT_TRUE(LoadConfig("e").value_or(CoreConfig{}).Enable);
  auto missing = LoadConfig("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + DefinitionPath("nope") + ": " + testing_support::MissingFileText());
  // No core extracted: the run's start error is the result.
  auto run = RunCore({"version"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), "exec " + CorePath() + ": " + testing_support::MissingFileText());
  EXPECT_EQ(CliResult("update", "e"), run.error().Text());
  std::filesystem::copy_file(std::string(TARNIK_BIN_DIR) + "/" + testing_support::Program("core"), CorePath());
  EXPECT_EQ(RunCore({"version"}).value_or("?"), "v1.0.2\n");
  // A run past its limit is ended, and says so.
  std::filesystem::copy_file(testing_support::kFixture, CorePath(), std::filesystem::copy_options::overwrite_existing);
  auto slow = RunCore({"outln:begun", "forever"}, std::chrono::seconds(1));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Text(), "core outln:begun forever did not finish within 1 s and was ended");
  EXPECT_TRUE(Succeeded("xx success yy"));
  EXPECT_FALSE(Succeeded("install fail, Success"));
}

// The bound operations against a real database file in the test's folder.
class Operations : public Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    auto db = orm::sqlite::Sqlite::NewDB(Path("data/data.db"), "info", Path("data/logs/sql.log"), false);
    ASSERT_TRUE(db) << db.error().Text();
    ASSERT_TRUE((*db)->AutoMigrate({orm::TableOf<model::Client>(), orm::TableOf<model::Tunnel>(),
                                    orm::TableOf<model::P2P>(), orm::TableOf<model::Worker>()}));
    orm::sqlite::SetDB(std::move(*db));
  }
  void TearDown() override {
    orm::sqlite::SetDB(nullptr);
    Bridge::TearDown();
  }

  /// The operation's answer, or "refused: <why>".
  static nlohmann::json Call(const std::string& name, const nlohmann::json& args) {
    auto result = Bindings().at("components." + name).call(args);
    return result ? *result : nlohmann::json("refused: " + result.error().Text());
  }
};

TEST_F(Operations, CodesNameStoredEntriesOnly) {
  // A file beside the base folder that a code built into a path would reach.
  std::ofstream(Path("secret.log"), std::ios::binary) << "SECRET\n";
  ASSERT_EQ(Call("Worker.WorkerCreate", {{{"name", "w"}}}), "1");
  const std::string code = Call("Worker.WorkerList", nlohmann::json::array())[0]["code"];
  std::ofstream(Path("data/core/logs/" + code + ".log"), std::ios::binary) << "own line\n";
  EXPECT_EQ(Call("Worker.WorkerLogger", {code, 50}), "own line");

  const std::string up = "../../../secret";  // from data/core/logs to the test's folder
  const std::vector<std::string> codes = {up, Path("secret"), up + ".log" + std::string(1, '\0') + "x",
                                          "00000000-0000-4000-8000-000000000000"};
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"Client", "客户端不存在"}, {"Tunnel", "私有隧道不存在"}, {"P2P", "P2P隧道不存在"}, {"Worker", "数据不存在"}};
  for (const auto& [kind, notFound] : kinds) {
    for (const auto& c : codes) {
      SCOPED_TRACE(kind + " " + c);
      EXPECT_EQ(Call(kind + "." + kind + "Logger", {c, 50}), notFound);
      EXPECT_EQ(Call(kind + "." + kind + "Status", {c, 1}), notFound);
      EXPECT_EQ(Call(kind + "." + kind + "Delete", {c}), notFound);
      EXPECT_EQ(Call(kind + "." + kind + "Update", {{{"code", c}}}), notFound);
    }
  }
  // Nothing was written outside the entry's own places.
  EXPECT_EQ(testing_support::ReadText(Path("secret.log")), "SECRET\n");
  EXPECT_FALSE(std::filesystem::exists(Path("secret.yaml")));
}

// A definition core would refuse to read is refused when the entry is
// created or changed, in core's words, and nothing is stored.
TEST_F(Operations, DefinitionsCoreWouldRefuseAreNotStored) {
  ASSERT_EQ(Call("Worker.WorkerCreate", {{{"name", "w"}, {"args", "-a"}}}), "1");
  const std::string code = Call("Worker.WorkerList", nlohmann::json::array())[0]["code"];
  const std::string before = testing_support::ReadText(DefinitionPath(code));
  const std::string large = std::string(2 << 20, 'a');
  const std::string words = "read " + DefinitionPath(code) + ": larger than 1048576 bytes";
  EXPECT_EQ(Call("Worker.WorkerUpdate", {{{"code", code}, {"args", large}}}), words);
  auto listed = Call("Worker.WorkerList", nlohmann::json::array());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["args"], "-a");
  EXPECT_EQ(testing_support::ReadText(DefinitionPath(code)), before);
  // The same words as reading such a file gives, as core does.
  ASSERT_TRUE(definition::Save(DefinitionPath(code), {.Binary = "b", .Args = {large}}));
  EXPECT_EQ(LoadConfig(code).error().Text(), words);

  std::string created = Call("Worker.WorkerCreate", {{{"name", "big"}, {"env", "K=" + large}}});
  EXPECT_TRUE(created.starts_with("read " + CoreDir() + "/data/")) << created.substr(0, 200);
  EXPECT_TRUE(created.ends_with(".yaml: larger than 1048576 bytes")) << created.substr(0, 200);
  EXPECT_EQ(Call("Worker.WorkerList", nlohmann::json::array()).size(), 1u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Path("data/core/data"))) ++files;
  EXPECT_EQ(files, 1u);
}

// A visitor's definition checks its local port; a worker's carries the check
// its dialog set, or none; a check core would refuse is refused with its reason.
TEST_F(Operations, VisitorsAreCheckedOnTheirPortAndWorkersAsTheirDialogSays) {
  struct Case {
    std::string kind;
    nlohmann::json fields;
    std::optional<definition::HealthCheck> check;
  };
  const auto managed = [](definition::HealthCheck c) {
    c.Interval = c.Grace = std::chrono::seconds(5);
    c.Failures = 2;
    c.Restart = true;
    return c;
  };
  const std::vector<Case> cases = {
      {"Tunnel",
       {{"name", "t"}, {"key", "k1"}, {"bindIp", "0.0.0.0"}, {"bindPort", "6000"}},
       managed({.Tcp = "127.0.0.1:6000"})},
      {"P2P", {{"name", "p"}, {"key", "k2"}, {"bindIp", "::"}, {"bindPort", "6001"}}, managed({.Tcp = "[::1]:6001"})},
      {"Client", {{"name", "c"}, {"key", "k3"}}, std::nullopt},
      {"Worker", {{"name", "w0"}}, std::nullopt},
      {"Worker",
       {{"name", "w1"}, {"checkKind", "http"}, {"checkTarget", "http://127.0.0.1:8080/up"}},
       managed({.Http = "http://127.0.0.1:8080/up"})},
      {"Worker",
       {{"name", "w2"}, {"checkKind", "command"}, {"checkTarget", "/bin/probe\n-q\n"}},
       managed({.Command = {"/bin/probe", "-q"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.fields.dump());
    ASSERT_EQ(Call(c.kind + "." + c.kind + "Create", nlohmann::json::array({c.fields})), "1");
    std::string code;
    for (const auto& item : Call(c.kind + "." + c.kind + "List", nlohmann::json::array())) {
      if (item["name"] == c.fields["name"]) code = item["code"];
    }
    auto def = LoadConfig(code);
    ASSERT_TRUE(def) << def.error().Text();
    EXPECT_EQ(def->Check, c.check);
  }
  EXPECT_EQ(Call("Worker.WorkerCreate", {{{"name", "bad"}, {"checkKind", "tcp"}, {"checkTarget", "localhost"}}}),
            "健康检查无效：check-tcp: want host:port, got \"localhost\"");
  EXPECT_EQ(Call("Worker.WorkerList", nlohmann::json::array()).size(), 3u);
}

TEST_F(Operations, ArgumentsOfTheWrongTypeAreRefused) {
  using nlohmann::json;
  struct Case {
    std::string op;
    json args;
    std::string refusal;
  } cases[] = {
      {"Tunnel.TunnelCreate", {{{"key", "k"}, {"tls", "2"}}}, R"(tls: expected an integer, got "2")"},
      {"Client.ClientCreate", {{{"key", "k"}, {"tls", 1.5}}}, "tls: expected an integer, got 1.5"},
      {"P2P.P2PCreate", {{{"key", 5}}}, "key: expected a text, got 5"},
      {"Worker.WorkerCreate", {{{"args", json::array({"-a"})}}}, R"(args: expected a text, got ["-a"])"},
      {"Worker.WorkerCreate", {"w"}, R"(request: expected an object, got "w")"},
      {"Worker.WorkerUpdate", {{{"code", 7}}}, "code: expected a text, got 7"},
      {"Tunnel.TunnelUpdate", {{{"code", "x"}, {"bindPort", 8080}}}, "bindPort: expected a text, got 8080"},
      {"Worker.WorkerStatus", {"x", "1"}, R"(status: expected an integer, got "1")"},
      {"Client.ClientDelete", {true}, "code: expected a text, got true"},
      {"Worker.WorkerRestart", {1}, "code: expected a text, got 1"},
      {"Tunnel.TunnelLogTail", {"x", 50, "end"}, R"(before: expected an integer, got "end")"},
      {"Service.ServiceWorkers", {{{"since", "3"}}}, R"(since: expected an integer, got "3")"},
      {"Service.ServiceWorkers", {{{"codes", "a"}}}, R"(codes: expected a list of texts, got "a")"},
      {"Worker.WorkerLogger", {"x", "50"}, R"(lines: expected an integer, got "50")"},
      {"App.AppConfig", json::object(), "arguments: expected an array, got {}"},
      {"Worker.WorkerCreate",
       {{{"name", std::string(100, 'n')}, {"dir", json::object({{"a", 1}})}}},
       R"(dir: expected a text, got {"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.args.dump());
    EXPECT_EQ(Call(c.op, c.args), "refused: " + c.refusal);
  }
  // Nothing was stored, and left-out or null arguments still read as empty;
  // members the page sends beyond the record's own are not looked at.
  for (const char* kind : {"Client", "Tunnel", "P2P", "Worker"}) {
    EXPECT_EQ(Call(std::string(kind) + "." + kind + "List", json::array()), nullptr) << kind;
  }
  EXPECT_EQ(Call("Worker.WorkerStatus", json::array()), "数据不存在");
  EXPECT_EQ(Call("Worker.WorkerStatus", {nullptr, nullptr}), "数据不存在");
  EXPECT_EQ(Call("Worker.WorkerUpdate", {{{"code", "x"}, {"status", "1"}, {"statusLoading", true}}}), "数据不存在");
  EXPECT_EQ(Call("Tunnel.TunnelCreate", {{{"key", "k"}, {"tls", nullptr}, {"extra", {1, 2}}}}), "1");
}

// A page's read brings what changed since its last, and figures only for the
// cards it shows; a page of another run of the manager gets everything.
TEST(HostStatesTest, OnlyWhatChangedSinceThePagesLastRead) {
  using nlohmann::json;
  HostStates states;
  std::map<std::string, json> records{{"a", {{"code", "a"}, {"pid", "1"}}}, {"b", {{"code", "b"}, {"pid", ""}}}};
  std::map<std::string, json> figures{{"a", {{"cpu", 1.5}, {"memory", 10}}}, {"b", {{"cpu", 0}, {"memory", 0}}}};
  json first = states.Answer(records, figures, {"", 0, {"a"}});
  EXPECT_TRUE(first["full"]);
  EXPECT_EQ(first["workers"].size(), 2u);
  EXPECT_EQ(first["figures"], (json{{"a", {{"cpu", 1.5}, {"memory", 10}}}}));
  const std::string epoch = first["epoch"];
  const std::int64_t gen = first["generation"];

  // Nothing changed: nothing but the figures asked for.
  json quiet = states.Answer(records, figures, {epoch, gen, {"b"}});
  EXPECT_FALSE(quiet["full"]);
  EXPECT_TRUE(quiet["workers"].empty());
  EXPECT_EQ(quiet["generation"], gen);
  EXPECT_EQ(quiet["figures"].size(), 1u);

  // One record changed and one went.
  records["a"]["pid"] = "2";
  records.erase("b");
  json next = states.Answer(records, figures, {epoch, gen, {}});
  EXPECT_EQ(next["workers"], (json::array({{{"code", "a"}, {"pid", "2"}}})));
  EXPECT_EQ(next["removed"], (json::array({"b"})));
  EXPECT_GT(next["generation"], gen);

  // Another run's epoch, or a generation never given: everything again.
  for (const HostQuery& q : {HostQuery{"other", gen, {}}, HostQuery{epoch, 1000, {}}}) {
    json again = states.Answer(records, figures, q);
    EXPECT_TRUE(again["full"]);
    EXPECT_EQ(again["workers"].size(), 1u);
    EXPECT_TRUE(again["removed"].empty());
  }
}

}  // namespace
}  // namespace components
