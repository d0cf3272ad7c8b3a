// core's host in the foreground with its control channel: the cli verbs as
// users run them, the wire protocol byte for byte, and the start-up walk.

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "tests/support/core_process.h"
#include "tests/support/host_test.h"
#include "support/platform/file.h"
#include "support/platform/fs.h"
#include "support/platform/paths.h"
#include "tests/support/os.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::kFixture;
using testing_support::Lines;
using testing_support::Output;
using testing_support::ReadText;
using testing_support::RunCore;

class Control : public testing_support::HostTest {
 protected:
  std::string Token() { return ReadText(Path("control.token")); }

  // One raw exchange: sends `bytes`, returns everything the host sends back before closing.
  std::string Exchange(const std::string& bytes, bool closeEarly = false) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), 58425});
    asio::error_code ec;
    // The host may close before all of an oversized request is sent.
    asio::write(s, asio::buffer(bytes), ec);
    if (closeEarly) return "";
    std::string reply;
    asio::read(s, asio::dynamic_buffer(reply), ec);
    return reply;
  }
  std::string Request(const std::string& tp, const std::string& content) {
    nlohmann::ordered_json m{{"Tp", tp}, {"Content", content}, {"Token", Token()}};
    return m.dump() + "\n";
  }

  // Messages of the host's own log file.
  std::vector<nlohmann::json> LogEntries() {
    std::vector<nlohmann::json> out;
    for (const auto& line : Lines(ReadText(Path("logs/core.log")))) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

TEST_F(Control, CliVerbsAgainstARunningHost) {
  EXPECT_TRUE(Cli({"ping"}).starts_with("dial tcp fail 127.0.0.1:58425 ")) << "the port must be free";
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  EXPECT_EQ(Cli({"ping"}), "success\n");
  EXPECT_EQ(Cli({"new", "--name", "web", "--binary", kFixture, "--args", "a1,a2", "--args", "forever"}), "success\n");
  EXPECT_EQ(ReadText(Path("data/web.yaml")),
            "dir: \"\"\nbinary: " + kFixture +
                "\nenv: []\nargs:\n    - a1\n    - a2\n    - forever\nlog-file: \"\"\nenable: false\n");
  std::string table = Cli({});
  EXPECT_NE(table.find("| web  | stop   | -      |"), std::string::npos) << table;
  EXPECT_EQ(Cli({"status"}), table);

  struct Step {
    std::vector<std::string> args;
    std::string printed;
    bool running;
    const char* enableLine;  // the definition's enable line afterwards
  } steps[] = {
      {{"start", "web", "ignored"}, "success\n", true, "enable: false"},
      {{"start", "web"}, "is running\n", true, "enable: false"},
      {{"stop", "web"}, "success\n", false, "enable: false"},
      {{"stop", "nope"}, "service does not exist\n", false, "enable: false"},
      {{"start", "nope"}, "service does not exist\n", false, "enable: false"},
      {{"enable", "web"}, "success\n", true, "enable: true"},
      {{"stop", "web"}, "success\n", false, "enable: true"},
      {{"enable", "web"}, "success\n", false, "enable: true"},  // already enabled: stays stopped
      {{"update", "web"}, "success\n", true, "enable: true"},
      {{"disable", "web"}, "success\n", false, "enable: false"},
      {{"restart", "web"}, "success\n", true, "enable: false"},
      {{"update", "web"}, "success\n", false, "enable: false"},
      {{"update", "../web"}, "invalid service name\n", false, "enable: false"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(Cli(s.args), s.printed) << s.args[0];
    std::string t = Cli({});
    EXPECT_NE(t.find(s.running ? "| running |" : "| stop "), std::string::npos) << s.args[0] << "\n" << t;
    EXPECT_NE(ReadText(Path("data/web.yaml")).find(s.enableLine), std::string::npos) << s.args[0];
  }
  EXPECT_EQ(Cli({"remove", "web"}), "success\n");
  EXPECT_FALSE(std::filesystem::exists(Path("data/web.yaml")));
  EXPECT_EQ(Cli({"remove", "web"}), "success\n");
  // core appends "/data/<name>.yaml" to its base path, whatever separators the base path holds.
  EXPECT_EQ(Cli({"update", "web"}),
            "open " + dir_.string() + "/data/web.yaml: " + testing_support::MissingFileText() + "\n");
  // A program that cannot start still gives a started worker; its table row says why.
  EXPECT_EQ(Cli({"new", "--name", "x", "--binary", Path("missing"), "--enable"}), "success\n");
  EXPECT_NE(Cli({}).find("| x    | running |"), std::string::npos);
  // The same list for programs: one JSON line, the failure to start in ErrMsg.
  auto listed = nlohmann::json::parse(Cli({"--json"}), nullptr, false);
  ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed;
  EXPECT_EQ(listed[0]["Name"], "x.yaml");
  EXPECT_EQ(listed[0]["IsRunning"], true);
  EXPECT_EQ(listed[0]["Enable"], true);
  EXPECT_TRUE(Eventually([&] {
    auto l = nlohmann::json::parse(Cli({"--json"}), nullptr, false);
    return l.is_array() && l.size() == 1 && !l[0]["ErrMsg"].get<std::string>().empty();
  }));
  EXPECT_EQ(Cli({"remove", "x"}), "success\n");
  EXPECT_EQ(Cli({"--json"}), "[]\n");
  host.Stop();
  EXPECT_TRUE(Cli({"--json"}).starts_with("dial tcp fail 127.0.0.1:58425 "));
}

TEST_F(Control, WireProtocol) {
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  EXPECT_EQ(Exchange(Request("ping", "null")), "{\"Tp\":\"ping\",\"Content\":\"\\\"success\\\"\"}\n");
  EXPECT_EQ(Exchange(Request("stop", "\"abc\"")), "{\"Tp\":\"stop\",\"Content\":\"\\\"service does not exist\\\"\"}\n");
  EXPECT_EQ(Exchange(Request("status", "null")), "{\"Tp\":\"status\",\"Content\":\"null\"}\n");
  // Kinds are exact; member names are not.
  for (const char* tp : {"Ping", "PING", "status ", "nothing"}) EXPECT_EQ(Exchange(Request(tp, "null")), "") << tp;
  EXPECT_EQ(Exchange("{\"tp\":\"ping\",\"CONTENT\":null,\"token\":\"" + Token() + "\",\"extra\":1}\n"),
            "{\"Tp\":\"ping\",\"Content\":\"\\\"success\\\"\"}\n");
  // Two lines: one reply, for the first.
  EXPECT_EQ(Exchange(Request("ping", "null") + Request("stop", "\"x\"")),
            "{\"Tp\":\"ping\",\"Content\":\"\\\"success\\\"\"}\n");
  // A request far longer than one read buffer is served whole.
  std::vector<std::string> args(600, "argument-of-some-length");
  nlohmann::ordered_json req{{"Name", "long"}, {"Dir", ""},     {"Binary", kFixture}, {"Env", nlohmann::json::array()},
                             {"Args", args},   {"LogFile", ""}, {"Enable", false}};
  std::string longLine = Request("new", req.dump());
  ASSERT_GT(longLine.size(), 4096u * 3);
  EXPECT_EQ(Exchange(longLine), "{\"Tp\":\"new\",\"Content\":\"\\\"success\\\"\"}\n");
  EXPECT_EQ(Lines(ReadText(Path("data/long.yaml"))).size(), 6u + args.size());
  // A member of the wrong type is refused by name and nothing is written;
  // the log names the member, never its value (a key here).
  nlohmann::ordered_json wrong{{"Name", "wrong"}, {"Binary", kFixture}, {"Args", "-key wrong-key-1"}, {"Enable", true}};
  auto refused = nlohmann::json::parse(Exchange(Request("new", wrong.dump())));
  EXPECT_EQ(refused["Content"], nlohmann::json("Args: expected a list of texts, got \"-key wrong-key-1\"").dump());
  EXPECT_FALSE(std::filesystem::exists(Path("data/wrong.yaml")));
  // No token, or a wrong one: refused, nothing done.
  EXPECT_EQ(Exchange("{\"Tp\":\"remove\",\"Content\":\"\\\"long\\\"\"}\n"),
            "{\"Tp\":\"remove\",\"Content\":\"\\\"unauthorized\\\"\"}\n");
  EXPECT_EQ(Exchange("{\"Tp\":\"remove\",\"Content\":\"\\\"long\\\"\",\"Token\":\"0000\"}\n"),
            "{\"Tp\":\"remove\",\"Content\":\"\\\"unauthorized\\\"\"}\n");
  EXPECT_TRUE(std::filesystem::exists(Path("data/long.yaml")));
  // A client that goes away early, and one that never ends its line within the bound.
  Exchange("{\"Tp\":\"pi", true);
  EXPECT_EQ(Exchange(std::string((1 << 20) + 10, 'x')), "");
  EXPECT_EQ(Exchange(Request("ping", "null")), "{\"Tp\":\"ping\",\"Content\":\"\\\"success\\\"\"}\n");
  host.Stop();

  int packets = 0, unauthorized = 0, wrongType = 0;
  for (const auto& e : LogEntries()) {
    if (e["msg"] == "read sock packet") ++packets;
    if (e["msg"] == "unauthorized") ++unauthorized;
    if (e["msg"] == "new refused" && e["member"] == "Args") ++wrongType;
    EXPECT_EQ(e.dump().find("wrong-key-1"), std::string::npos);
    EXPECT_EQ(e.dump().find(Token()), std::string::npos) << "the token is never logged";
  }
  // Refused requests are logged as refusals only, never with their content;
  // the status read is not logged at all (a window reads it every few seconds).
  EXPECT_EQ(packets, 10);
  EXPECT_EQ(unauthorized, 2);
  EXPECT_EQ(wrongType, 1);
  EXPECT_EQ(testing_support::SecretFileProblem(Path("control.token")), "");
}

TEST_F(Control, StartupWalkAndShutdown) {
  std::filesystem::create_directories(Path("data/sub"));
  auto def = [&](const std::string& name, const std::string& body) { std::ofstream(Path("data/" + name)) << body; };
  std::string running = "binary: " + kFixture + "\nargs:\n    - forever\nenable: true\n";
  def("D.YAML", running);
  def("a.yaml", running);
  def("b.yaml", "enable: true\n");
  def("c.yaml", running);
  def("broken.txt", "");
  // What a write cut short by a kill a while ago leaves: removed at start, never loaded.
  def(".e.yaml.0123456789ab", running);
  std::filesystem::create_directories(Path("pid"));
  std::ofstream(Path("pid/.a.yaml.pid.0123456789ab")) << "1";
  for (const char* left : {"data/.e.yaml.0123456789ab", "pid/.a.yaml.pid.0123456789ab"}) {
    std::filesystem::last_write_time(Path(left),
                                     std::filesystem::file_time_type::clock::now() - platform::kLeftoverTempAge - 5s);
  }
  int pid = 0;
  {
    testing_support::Host host(dir_.string());
    ASSERT_TRUE(host.Ready());
    std::string table = Eventually([&] { return Cli({}).find("| running |") != std::string::npos; }) ? Cli({}) : "";
    EXPECT_NE(table.find("| a    | running |"), std::string::npos) << table;
    // The definition without a program is skipped; the walk goes on past it.
    ASSERT_TRUE(Eventually([&] { return Cli({}).find("| c    | running |") != std::string::npos; })) << Cli({});
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("pid/a.yaml.pid")); }));
    EXPECT_FALSE(std::filesystem::exists(Path("data/.e.yaml.0123456789ab")));
    EXPECT_FALSE(std::filesystem::exists(Path("pid/.a.yaml.pid.0123456789ab")));
    pid = std::stoi(ReadText(Path("pid/a.yaml.pid")));
    Output o = host.Stop();
    if (testing_support::CanInterruptCore()) {
      EXPECT_FALSE(std::filesystem::exists(Path("pid/a.yaml.pid")));
      EXPECT_FALSE(platform::ProcessMemory(pid));
    } else {
      // Ended at once, the host stopped nothing; its programs' job ends with
      // it, and the pid file stays for the next start.
      EXPECT_TRUE(Eventually([&] { return !platform::ProcessMemory(pid); }));
      EXPECT_EQ(ReadText(Path("pid/a.yaml.pid")), std::to_string(pid));
    }
  }
  std::vector<std::string> walk;
  for (const auto& e : LogEntries()) {
    std::string msg = e["msg"];
    if (msg.ends_with(", skip") || msg == "new worker fail" || msg == "load config fail") {
      walk.push_back(e["level"].get<std::string>() + " " + msg);
    }
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"INFO data is dir, skip", "INFO D.YAML ext not .yaml, skip",
                                            "WARN new worker fail", "INFO broken.txt ext not .yaml, skip",
                                            "INFO sub is dir, skip"}));

  // A definition in a folder below the data folder loads like any other.
  std::filesystem::remove(Path("data/b.yaml"));
  std::filesystem::rename(Path("data/c.yaml"), Path("data/sub/c.yaml"));
  std::filesystem::remove(Path("logs/core.log"));
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(Eventually([&] { return Cli({}).find("| c    | running |") != std::string::npos; })) << Cli({});
  // Whatever the first host left running is gone: only our program is ended.
  EXPECT_TRUE(Eventually([&] { return !platform::ProcessMemory(pid); }));
  host.Stop();
  if (testing_support::CanInterruptCore()) {
    EXPECT_FALSE(std::filesystem::exists(Path("pid/c.yaml.pid")));
  }
  int subLine = 0;
  for (const auto& e : LogEntries()) subLine += e["msg"] == "sub is dir, skip";
  EXPECT_EQ(subLine, 1);
}

TEST_F(Control, ASecondHostOnTheSamePortKeepsTryingAndListensOnceThePortIsFree) {
  ASSERT_TRUE(platform::MakeDirs(Path("first")));
  ASSERT_TRUE(platform::MakeDirs(Path("second")));
  testing_support::Host first(Path("first"));
  ASSERT_TRUE(first.Ready());
  testing_support::Child second(dir_.string(), testing_support::kCore, {"--base-path", Path("second")});
  EXPECT_TRUE(Eventually([&] {
    return ReadText(Path("second/logs/core.log")).find("\"msg\":\"listen fail\"") != std::string::npos;
  })) << ReadText(Path("second/logs/core.log"));
  // The first one still has its port.
  EXPECT_EQ(RunCore(dir_.string(), {"cli", "--base-path", Path("first"), "ping"}).out, "success\n");
  first.Stop();
  // Once it is free the second listens, without a restart, having said so once.
  EXPECT_TRUE(Eventually([&] {
    return RunCore(dir_.string(), {"cli", "--base-path", Path("second"), "ping"}).out == "success\n";
  }));
  const std::string log = ReadText(Path("second/logs/core.log"));
  int failures = 0;
  for (std::size_t at = 0; (at = log.find("\"msg\":\"listen fail\"", at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(failures, 1) << log;
  EXPECT_NE(log.find("control channel listening"), std::string::npos);
  if (!second.Proc().Interrupt()) (void)second.Proc().Kill();
  second.Finish();
}

// A program that writes one byte, then more later, into a log that does not
// exist yet keeps running and its log holds both.
TEST_F(Control, OneByteOfOutputThenMoreReachesANewLogAndTheProgramLivesOn) {
  ASSERT_TRUE(platform::MakeDirs(Path("data")));
  const std::string log = Path("logs/new/one.log");
  ASSERT_TRUE(platform::WriteFileAtomic(Path("data/one.yaml"),
                                        "binary: " + kFixture +
                                            "\nargs:\n    - out:a\n    - sleep:300\n    - out:b\n    - "
                                            "forever\nlog-file: " +
                                            log + "\nenable: true\n",
                                        0644));
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  EXPECT_TRUE(Eventually([&] { return ReadText(log) == "ab"; })) << ReadText(log);
  auto list = nlohmann::json::parse(Cli({"--json"}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["Restarts"], 0) << list;
  EXPECT_EQ(list[0]["LastExit"], "") << list;
  EXPECT_EQ(list[0]["Phase"], "running") << list;
  host.Stop();
}

// A host's start takes away what an interrupted write left long ago, never
// the temporary file a live writer (the manager) is about to rename.
TEST_F(Control, AStartRemovesOnlyTemporaryFilesNoLiveWriterCanOwn) {
  ASSERT_TRUE(platform::MakeDirs(Path("data")));
  const std::string live = Path("data/.web.yaml.0123456789ab"), old = Path("data/.gone.yaml.ba9876543210");
  for (const auto& path : {live, old}) ASSERT_TRUE(platform::WriteFileAtomic(path, "binary: x\n", 0600));
  std::filesystem::last_write_time(platform::FsPath(old),
                                   std::filesystem::file_time_type::clock::now() - platform::kLeftoverTempAge - 5s);
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  EXPECT_TRUE(platform::Exists(live));
  EXPECT_FALSE(platform::Exists(old));
  host.Stop();
}

// An operator names a program as the window does, by the label its
// definition carries, where that label is one program's.
TEST_F(Control, AnOperatorNamesAProgramByItsLabel) {
  ASSERT_TRUE(platform::MakeDirs(Path("data")));
  const std::string program = "binary: " + kFixture + "\nargs:\n    - forever\nenable: true\n";
  ASSERT_TRUE(platform::WriteFileAtomic(Path("data/c0de-1.yaml"), program + "label: 时钟\n", 0644));
  ASSERT_TRUE(platform::WriteFileAtomic(Path("data/c0de-2.yaml"), program + "label: 双\n", 0644));
  ASSERT_TRUE(platform::WriteFileAtomic(Path("data/c0de-3.yaml"), program + "label: 双\n", 0644));
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  EXPECT_EQ(Cli({"stop", "时钟"}), "success\n");
  EXPECT_NE(Cli({}).find("| c0de-1 | stop "), std::string::npos) << Cli({});
  EXPECT_EQ(Cli({"logs", "时钟"}), "c0de-1 keeps no log file\n");
  EXPECT_EQ(Cli({"start", "双"}), "双 names 2 programs (c0de-2, c0de-3); give its service name\n");
  EXPECT_EQ(Cli({"stop", "c0de-2"}), "success\n");
  EXPECT_EQ(Cli({"stop", "nobody"}), "service does not exist\n");
  host.Stop();
}

// A program that keeps the state in view asks through one `core cli watch`:
// a line written, one status line back, until its input ends; the host logs
// no line for a status read.
TEST_F(Control, OneWatchAnswersEveryReadUntilItsInputEnds) {
  ASSERT_TRUE(platform::MakeDirs(Path("data")));
  ASSERT_TRUE(platform::WriteFileAtomic(Path("data/w.yaml"), "binary: " + kFixture + "\nargs: [forever]\n", 0644));
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  auto out = platform::NewPipe();
  auto in = platform::NewInputPipe();
  ASSERT_TRUE(out && in);
  auto reader = out->Reader();
  auto watch = platform::Start(
      {dir_.string(), testing_support::kCore, {"cli", "--base-path", dir_.string(), "watch"}, std::nullopt}, &*out,
      &*out, &*in);
  ASSERT_TRUE(watch) << watch.error().Text();
  std::string got;
  const auto nextLine = [&] {
    char buf[4096];
    while (got.find('\n') == std::string::npos) {
      auto n = reader->Read(buf);
      if (!n || *n == 0) return std::string("<ended>");
      got.append(buf, *n);
    }
    std::string line = got.substr(0, got.find('\n'));
    got.erase(0, line.size() + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(in->Write("\n"));
    auto list = nlohmann::json::parse(nextLine(), nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 1) << list;
    EXPECT_EQ(list[0]["Name"], "w.yaml");
  }
  in->Close();
  EXPECT_TRUE((*watch)->WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ((*watch)->Wait().code, 0);
  host.Stop();
  for (const auto& e : LogEntries()) EXPECT_NE(e["msg"], "read sock packet") << e;
}

// The very first status read of a busy program already gives its share of a
// core (over its life so far), not 0.
TEST_F(Control, TheFirstStatusReadGivesABusyProgramsRealShare) {
  ASSERT_TRUE(platform::MakeDirs(Path("data")));
  ASSERT_TRUE(platform::WriteFileAtomic(
      Path("data/busy.yaml"), "binary: " + kFixture + "\nargs:\n    - spin\nlog-file: \"\"\nenable: true\n", 0644));
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  std::string pid;
  ASSERT_TRUE(Eventually([&] { return !(pid = ReadText(Path("pid/busy.yaml.pid"))).empty(); }));
  // Busy for a while: half a second of processor time, however loaded the machine.
  ASSERT_TRUE(Eventually([&] {
    auto used = platform::ProcessCpuTime(std::stoi(pid));
    return used && *used >= 500ms;
  }));
  auto list = nlohmann::json::parse(Cli({"--json"}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_GT(list[0]["CPU"].get<double>(), 5.0) << list;
  // The same state for the scrapers.
  const std::string metrics = Cli({"metrics"});
  EXPECT_NE(metrics.find("tarnik_program_up{program=\"busy\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("# TYPE tarnik_program_restarts_total counter\n"), std::string::npos) << metrics;
  host.Stop();
}

// A second host on a base path (a typo such as `core stauts` is one) ends at
// once: the running one keeps its token, its programs and its channel.
TEST_F(Control, ASecondHostOnTheSameBasePathEndsAtOnceAndChangesNothing) {
  ASSERT_TRUE(platform::MakeDirs(Path("data")));
  ASSERT_TRUE(platform::WriteFileAtomic(
      Path("data/web.yaml"), "binary: " + kFixture + "\nargs:\n    - forever\nlog-file: \"\"\nenable: true\n", 0644));
  testing_support::Host host(dir_.string());
  ASSERT_TRUE(host.Ready());
  ASSERT_TRUE(Eventually([&] { return Cli({}).find("| web  | running |") != std::string::npos; })) << Cli({});
  const std::string token = Token();
  const std::string pid = ReadText(Path("pid/web.yaml.pid"));
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"stauts"}}) {
    args.insert(args.begin(), {"--base-path", dir_.string()});
    Output second = RunCore(dir_.string(), args);
    EXPECT_TRUE(second.out.starts_with("core is already running for " + dir_.string() + " (pid ")) << second.out;
    EXPECT_EQ(Lines(second.out).size(), 1u) << second.out;
  }
  EXPECT_EQ(Token(), token);
  EXPECT_EQ(ReadText(Path("pid/web.yaml.pid")), pid);
  EXPECT_EQ(Cli({"ping"}), "success\n");
  auto list = nlohmann::json::parse(Cli({"--json"}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["Pid"], pid);
  host.Stop();
}

// A listener that takes the request and never answers (a stopped or hung
// host) holds the client only for its stated time.
TEST_F(Control, AHostThatNeverAnswersHoldsTheClientForItsTimeLimitOnly) {
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io);
  silent.open(asio::ip::tcp::v4());
  silent.set_option(asio::socket_base::reuse_address(true));
  silent.bind({asio::ip::make_address_v4("127.0.0.1"), 58425});
  silent.listen();
  ASSERT_TRUE(platform::WriteSecretFile(Path("control.token"), "t"));
  const auto began = std::chrono::steady_clock::now();
  const std::string out = Cli({"ping"});
  EXPECT_EQ(out, "read data fail i/o timeout (no reply within 30 s; the service may be stopped or hung)\n");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s) << "it ended by itself";
}

TEST_F(Control, BaseFolderNamedOutsideTheAnsiCodePage) {
  // Paths reach the OS as UTF-8 turned into UTF-16 on Windows, never through the ANSI code page.
  const std::string base = Path("\u6d4b\u8bd5\u76ee\u5f55");  // 测试目录
  ASSERT_TRUE(platform::MakeDirs(base + "/data"));
  ASSERT_TRUE(platform::WriteFileAtomic(base + "/data/web.yaml",
                                        "binary: " + kFixture +
                                            "\nargs:\n    - outln:hello\n    - forever\nlog-file: " + base +
                                            "/logs/web.log\nenable: true\n",
                                        0644));
  testing_support::Host host(base);
  ASSERT_TRUE(host.Ready());
  auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"cli", "--base-path", base});
    return RunCore(dir_.string(), args).out;
  };
  EXPECT_TRUE(Eventually([&] {
    auto log = platform::ReadFile(base + "/logs/web.log");
    return log && *log == "hello\n";
  }));
  EXPECT_TRUE(Eventually([&] { return platform::Exists(base + "/pid/web.yaml.pid"); }));
  EXPECT_EQ(cli({"stop", "web"}), "success\n");
  EXPECT_FALSE(platform::Exists(base + "/pid/web.yaml.pid"));
  EXPECT_EQ(cli({"remove", "web"}), "success\n");
  EXPECT_FALSE(platform::Exists(base + "/data/web.yaml"));
  host.Stop();
  EXPECT_TRUE(platform::Exists(base + "/logs/core.log"));
  // Nothing was made beside it under a garbled name.
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    beside.push_back(platform::Utf8Path(e.path().filename()));
  EXPECT_EQ(beside, std::vector<std::string>{"\u6d4b\u8bd5\u76ee\u5f55"});
}

}  // namespace
