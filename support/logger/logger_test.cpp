/*
 * Checks level parsing, function name shortening and the exact text that reaches log files,
 * standard output and standard error. The fixture tests work in a temporary folder and read the
 * log files back while the logger may still be open, relying on entries being written at once.
 * Expected locations and function names come from std::source_location in the test itself, so they
 * don't depend on where the sources lie. The entry time cannot be predicted, so it is matched by a
 * pattern and masked before lines are compared.
 */
#include "support/logger/logger.h"
#include "support/logger/funcname.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <source_location>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform/process.h"
#include "tests/support/os.h"
#include "tests/support/testdir.h"

namespace {

namespace fs = std::filesystem;
using logger::Level;
using logger::Logger;

// Has no anchors, so it can be placed at the start of a console line or in the middle of a JSON
// one.
const std::string kTime = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";

// A file that cannot be opened reads as empty text, so a log that was never created counts as zero
// lines.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A closing line feed adds no empty element: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Replaces the one entry time in line with "<time>", so the rest can be compared exactly.
std::string maskTime(const std::string& line) {
  // Replacing the first match is enough, because the entry's time stands before the message and
  // the fields in both layouts.
  return std::regex_replace(line, std::regex(kTime), "<time>", std::regex_constants::format_first_only);
}

// Escapes the text as the log does, so a path with backslashes or quotes still compares equal.
std::string jsonText(std::string_view text) { return nlohmann::json(text).dump(); }

class LoggerTest : public ::testing::Test {
 protected:
  // A death test's child on Windows is this program started again: it runs
  // SetUp once more and must write where the parent looks.
  static constexpr const char* kDeathDir = "TARNIK_LOGGER_TEST_DIR";

  void SetUp() override {
    // An empty value counts as unset, so the variable decides the folder only while the death test
    // has it filled.
    if (const char* parent = std::getenv(kDeathDir); parent && *parent) {
      dir_ = parent;
      return;
    }
    std::string pattern = testing_support::NewTempDir("logger_test");
    // A fatal failure in SetUp keeps the test body from running without a folder.
    ASSERT_FALSE(pattern.empty());
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Everything written to fd (1 or 2) while fn runs.
  std::string capture(int fd, const std::function<void()>& fn) { return testing_support::CaptureOutput(fd, fn); }

  // Files may grow to 1 MB, far more than the tests here write.
  std::shared_ptr<Logger> newLogger(const std::vector<std::string>& outputs, std::string_view level = "debug") {
    return logger::NewLogger(outputs, level, 1, 30, 5, true);
  }

  fs::path dir_;
};

TEST(ParseLevel, AcceptsOnlyAllLowerOrAllUpperNames) {
  // The last seven rows fall back to Info: mixed case, both spellings of dpanic, empty text, a
  // leading blank and a longer word. The match is exact, without trimming or prefixes.
  const std::vector<std::pair<std::string, Level>> cases = {
      {"debug", Level::Debug}, {"DEBUG", Level::Debug}, {"info", Level::Info},    {"INFO", Level::Info},
      {"warn", Level::Warn},   {"WARN", Level::Warn},   {"error", Level::Error},  {"ERROR", Level::Error},
      {"panic", Level::Panic}, {"PANIC", Level::Panic}, {"fatal", Level::Fatal},  {"FATAL", Level::Fatal},
      {"Info", Level::Info},   {"Debug", Level::Info},  {"dpanic", Level::Info},  {"DPANIC", Level::Info},
      {"", Level::Info},       {" warn", Level::Info},  {"warning", Level::Info},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(logger::ParseLevel(text), level) << text;
}

TEST_F(LoggerTest, DropsEntriesBelowTheLevelOnEverySink) {
  struct Case {
    std::string level;
    std::vector<std::string> written;
  };
  // "Info" is no accepted spelling and so takes the fallback, and "fatal" drops even DPanic. Panic
  // and Fatal are not among the calls below because they would end the test process.
  const std::vector<Case> cases = {
      {"debug", {"DEBUG", "INFO", "WARN", "ERROR", "DPANIC"}},
      {"Info", {"INFO", "WARN", "ERROR", "DPANIC"}},
      {"warn", {"WARN", "ERROR", "DPANIC"}},
      {"ERROR", {"ERROR", "DPANIC"}},
      {"fatal", {}},
  };
  // Coloured on a terminal only; captured here, it is plain.
  const std::regex consoleLevel("^" + kTime + "\t(?:\x1b\\[\\d\\dm)?([A-Z]+)(?:\x1b\\[0m)?\t.*");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The numbered folder keeps the cases apart. Nothing here creates it, so the file sink has to.
    const fs::path a = dir_ / std::to_string(i) / "a.log";
    const fs::path b = dir_ / std::to_string(i) / "b.log";
    // The console sits between the two files, so entries must get past each kind of sink to reach
    // the next. The logger picks its console format here, before the capture starts, and the
    // pattern above accepts the level with or without colour.
    const auto log = newLogger({a.string(), "console", b.string()}, c.level);
    const std::string console = capture(1, [&] {
      log->Debug("d");
      log->Info("i");
      log->Warn("w");
      log->Error("e");
      log->DPanic("dp");
    });

    std::vector<std::string> consoleLevels;
    for (const auto& line : lines(console)) {
      std::smatch m;
      // The whole line has to match, so stray output fails the test instead of being skipped.
      ASSERT_TRUE(std::regex_match(line, m, consoleLevel)) << line;
      consoleLevels.push_back(m[1]);
    }
    EXPECT_EQ(consoleLevels, c.written) << c.level;
    for (const auto& file : {a, b}) {
      std::vector<std::string> fileLevels;
      for (const auto& line : lines(readFile(file))) {
        fileLevels.push_back(nlohmann::json::parse(line)["level"]);
      }
      EXPECT_EQ(fileLevels, c.written) << c.level << " " << file;
    }
  }
}

struct Written {
  std::string location;
  std::string func;
};

// Writes one entry with the caller's location left to the default argument.
Written writeStarted(Logger& log) {
  // Keep the log call on the line right after this one: the expected location is this line's
  // number plus one.
  const auto here = std::source_location::current();
  log.Info("started",
           {logger::String("path", "/x/a.yaml"), logger::Int("n", -3), logger::Bool("ok", true),
            logger::Err(support::Error("open: denied")), logger::Any("cfg", {{"name", "w"}, {"args", {"-a", "b:c"}}})});
  return {std::string(here.file_name()) + ":" + std::to_string(here.line() + 1),
          logger::QualifiedName(here.function_name())};
}

TEST(QualifiedName, KeepsTheNameAReaderSearchesFor) {
  // Each row is a literal, so the result does not depend on how the building compiler spells
  // signatures. In "std::vector<std::pair<int, int> > a::b(int)" the first two blanks lie inside
  // angle brackets, so only the third ends the return type and "a::b" remains. The operator rows
  // hold a "(" or "<" that belongs to the name, and in the lambda row the marker comes after the
  // parameter list and has to be put back.
  const struct {
    const char* signature;
    const char* name;
  } cases[] = {
      {"bool service::{anonymous}::Visit(const std::filesystem::__cxx11::path&, bool)", "service::Visit"},
      {"void bootstrap::InitConfig()", "bootstrap::InitConfig"},
      {"worker::impl::impl(worker::Config)", "worker::impl::impl"},
      {"support::Result<std::__cxx11::basic_string<char> > components::Entries<M>::Create(const json&) "
       "[with M = model::Client; json = nlohmann::basic_json<>]",
       "components::Entries<M>::Create"},
      {"std::vector<std::pair<int, int> > a::b(int)", "a::b"},
      {"void worker::impl::loop()::<lambda()>", "worker::impl::loop::<lambda>"},
      {"bool a::B::operator()(int) const", "a::B::operator()"},
      {"bool a::operator<(const a::B&, const a::B&)", "a::operator<"},
      {"int main(int, char**)", "main"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::QualifiedName(c.signature), c.name) << c.signature;
}

TEST_F(LoggerTest, FileLinesAreCompactJsonInFixedOrder) {
  // The "logs" folder does not exist yet, so the first entry must create it.
  const fs::path path = dir_ / "logs" / "app.log";
  const auto log = newLogger({path.string()});
  const Written where = writeStarted(*log);

  // Spelled out as text rather than parsed, so key order, the absence of blanks and the final line
  // feed are all compared exactly.
  const std::string expected = R"({"level":"INFO","time":"<time>","line":)" + jsonText(where.location) + R"(,"func":)" +
                               jsonText(where.func) +
                               R"(,"msg":"started","path":"/x/a.yaml","n":-3,"ok":true,)"
                               R"("error":"open: denied","cfg":{"name":"w","args":["-a","b:c"]}})"
                               "\n";
  const std::string text = readFile(path);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\{"level":"INFO","time":")" + kTime + "\""))) << text;
  EXPECT_EQ(maskTime(text), expected);
}

TEST_F(LoggerTest, ConsoleLinesAreTabSeparatedWithAColouredLevel) {
  using Method = void (Logger::*)(std::string_view, std::vector<logger::Field>, std::source_location);
  struct Case {
    Method method;
    std::string msg;
    std::vector<logger::Field> fields;
    std::string level;  // coloured name
    std::string tail;   // after the message
  };
  // Error and DPanic share colour 31, as every level above Warn does. The text "a:b, c" shows that
  // blanks are added only between JSON tokens and never inside a string, and the empty object must
  // come out as {}.
  const std::vector<Case> cases = {
      {&Logger::Error,
       "listen fail",
       {logger::Err(support::Error("listen tcp: address in use"))},
       "\x1b[31mERROR\x1b[0m",
       "\t{\"error\": \"listen tcp: address in use\"}"},
      {&Logger::Debug, "d", {}, "\x1b[35mDEBUG\x1b[0m", ""},
      {&Logger::Info,
       "i",
       {logger::String("s", "a:b, c"),
        logger::Any("cfg",
                    {{"a", 1}, {"b", {1, 2}}, {"c", {{"d", nullptr}}}, {"e", nlohmann::ordered_json::object()}})},
       "\x1b[34mINFO\x1b[0m",
       "\t{\"s\": \"a:b, c\", \"cfg\": "
       "{\"a\": 1, \"b\": [1, 2], \"c\": {\"d\": null}, \"e\": {}}}"},
      {&Logger::Warn,
       "w",
       {logger::Int("n", 7), logger::Bool("on", false)},
       "\x1b[33mWARN\x1b[0m",
       "\t{\"n\": 7, \"on\": false}"},
      {&Logger::DPanic, "dp", {}, "\x1b[31mDPANIC\x1b[0m", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // A Console sink built by hand makes the colours independent of where standard output goes. It
    // writes into got, which is declared first and so outlives the logger. The null sync and error
    // output are allowed, as the logger tests both before calling them.
    Logger log(Level::Debug,
               {{logger::Format::Console,
                 [&](std::string_view line) -> support::Status {
                   got.emplace_back(line);
                   return {};
                 },
                 nullptr}},
               nullptr);
    // Passed explicitly, because default arguments are not available through a member function
    // pointer.
    const auto here = std::source_location::current();
    (log.*c.method)(c.msg, c.fields, here);

    const std::string expected = "<time>\t" + c.level + "\t" + here.file_name() + ":" + std::to_string(here.line()) +
                                 "\t" + logger::QualifiedName(here.function_name()) + "\t" + c.msg + c.tail + "\n";
    // Fatal on a mismatch, since got[0] is read next.
    ASSERT_EQ(got.size(), 1u) << c.msg;
    EXPECT_TRUE(std::regex_search(got[0], std::regex("^" + kTime + "\t"))) << got[0];
    EXPECT_EQ(maskTime(got[0]), expected);
  }
}

TEST_F(LoggerTest, EachSinkGetsEachEntryOnce) {
  struct Case {
    std::vector<std::string> outputs;  // "F" stands for the log file
    std::size_t consoleLines;
    std::size_t fileLines;
  };
  // Each mention of an output is a sink of its own: "F" twice gives two lines in one file, and an
  // empty list gives one console line. Where "F" is absent, the file is never created and counts
  // as zero lines.
  const std::vector<Case> cases = {
      {{"console", "F"}, 1, 1}, {{"F", "F"}, 0, 2}, {{}, 1, 0}, {{"console", "console"}, 2, 0}, {{"F"}, 0, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path path = dir_ / std::to_string(i) / "core.log";
    std::vector<std::string> outputs;
    for (const auto& out : c.outputs) outputs.push_back(out == "F" ? path.string() : out);
    const auto log = newLogger(outputs);
    const std::string console = capture(1, [&] { log->Info("hello"); });

    const auto consoleLines = lines(console);
    EXPECT_EQ(consoleLines.size(), c.consoleLines) << "case " << i;
    for (const auto& line : consoleLines) EXPECT_TRUE(line.ends_with("\thello")) << line;
    const auto fileLines = lines(readFile(path));
    EXPECT_EQ(fileLines.size(), c.fileLines) << "case " << i;
    for (const auto& line : fileLines) EXPECT_EQ(nlohmann::json::parse(line)["msg"], "hello");
  }
}

TEST_F(LoggerTest, AFailingSinkIsReportedAndTheOthersStillWrite) {
  // A regular file stands where the log's folder would have to be, so the log cannot be opened.
  // The temporary stream closes at the end of this statement.
  std::ofstream(dir_ / "plain") << "not a folder";
  const fs::path blocked = dir_ / "plain" / "x.log";
  const fs::path good = dir_ / "good.log";
  // The failing sink comes first, so the good file gets its line only if the logger carries on
  // after an error.
  const auto log = newLogger({blocked.string(), good.string()});
  const std::string errors = capture(2, [&] { log->Info("hello"); });

  EXPECT_EQ(lines(readFile(good)).size(), 1u);
  std::smatch m;
  // The dot matches no line feed, so a second report would fail the match.
  const std::regex reported("^" + kTime + " write error: (.*)\n$");
  ASSERT_TRUE(std::regex_match(errors, m, reported)) << errors;
  EXPECT_EQ(m[1], testing_support::NotAFolderError((dir_ / "plain").string(), blocked.string()));
}

TEST_F(LoggerTest, FatalAndPanicWriteTheEntryThenEndTheProcess) {
  // Set before the children start, so that one started as a new program inherits it and writes
  // into this folder.
  platform::SetEnv(kDeathDir, dir_.string());
  const fs::path fatalLog = dir_ / "fatal.log";
  // Only the child process runs the logger. It ends inside the call and never reaches TearDown, so
  // the folder is still there for the parent to read.
  EXPECT_EXIT(newLogger({fatalLog.string()})->Fatal("bye"), ::testing::ExitedWithCode(1), "");
  const fs::path panicLog = dir_ / "panic.log";
  EXPECT_EXIT(newLogger({panicLog.string()})->Panic("boom"), testing_support::Aborted, "");
  // Emptied so that later tests in this process get folders of their own again.
  platform::SetEnv(kDeathDir, "");

  // The parent reads what the child left: exactly one line shows that the entry reached the file
  // before the process ended.
  const auto fatalLines = lines(readFile(fatalLog));
  ASSERT_EQ(fatalLines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(fatalLines[0])["level"], "FATAL");
  const auto panicLines = lines(readFile(panicLog));
  ASSERT_EQ(panicLines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(panicLines[0])["level"], "PANIC");
}

}  // namespace
