/*
 * Checks the parser from outside, by running whole command lines through Execute on a small tree
 * and looking at what was recorded. Every verb the fixture adds itself shares one action, which
 * notes the command's path and its positionals, while options write into the fixture's members.
 * The tests cover verb selection, errors, list splitting and help, and read the two output streams
 * separately.
 */
#include "core/cmd/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cmd {
namespace {

// A table shaped like core's: a root with 0-2 positionals, install that
// drops unknown options, start that refuses them, a verb with list options.
struct Tree {
  // Stays empty when no action ran, which is why the root, whose path is empty, is recorded as
  // "(root)".
  std::string ran;
  std::vector<std::string> args;
  std::string basePath, cfg;
  std::vector<std::string> list;
  bool flag = false;
  // Its options and actions point back at the members above, so a Tree has to stay where it was
  // constructed.
  std::unique_ptr<Command> root;

  Tree() {
    auto record = [this](const Invocation& in) {
      ran = in.command.Path().empty() ? "(root)" : in.command.Path();
      args = in.args;
    };
    root = std::make_unique<Command>("", "./core wss://x key", record);
    root->Args(0, 2);
    root->StringFlag(&basePath, "base-path", "", "--base-path /opt/core/path/data", true);
    auto& install = root->Add(std::make_unique<Command>("install", "./core install", record));
    install.Args(0, 2);
    install.AllowUnknownFlags();
    root->Add(std::make_unique<Command>("start", "./core start", record));
    auto& tryCmd = root->Add(std::make_unique<Command>("try", "./core try --cfg example.yaml", record));
    tryCmd.StringFlag(&cfg, "cfg", "", "required");
    auto& cli = root->Add(std::make_unique<Command>("cli", "./core cli", record));
    auto& add = cli.Add(std::make_unique<Command>("new", "./core cli new", record));
    add.StringListFlag(&list, "args", "arguments");
    add.BoolFlag(&flag, "try", false, "try it");
    AddBuiltins(*root, "core");
  }

  std::optional<std::string> Run(std::vector<std::string> argv, std::string* out = nullptr,
                                 std::string* err = nullptr) {
    std::ostringstream o, e;
    auto r = Execute(*root, argv, o, e);
    if (out) *out = o.str();
    if (err) *err = e.str();
    return r;
  }
};

// The unknown-option rows show what is dropped with them: "--unknown value a" leaves only a, since
// value goes with the option, while "--unknown=value a b" carries its value inside and keeps both
// words. In "-x v --flag" nothing is left.
TEST(CommandLine, SelectsVerbsAndPositionals) {
  struct Case {
    std::vector<std::string> argv;
    std::string ran;
    std::vector<std::string> args;
    std::string basePath;
  } cases[] = {
      {{}, "(root)", {}, ""},
      {{"instal"}, "(root)", {"instal"}, ""},  // a mistyped verb is an argument
      {{"wss://h", "key"}, "(root)", {"wss://h", "key"}, ""},
      {{"--base-path", "/x", "install"}, "install", {}, "/x"},
      {{"install", "--base-path=rel", "a"}, "install", {"a"}, "rel"},
      {{"install", "--unknown", "value", "a"}, "install", {"a"}, ""},
      {{"install", "--unknown=value", "a", "b"}, "install", {"a", "b"}, ""},
      {{"install", "-x", "v", "--flag"}, "install", {}, ""},
      {{"start", "any", "number", "of", "words"}, "start", {"any", "number", "of", "words"}, ""},
      {{"cli", "--base-path", "/b", "new", "x"}, "cli new", {"x"}, "/b"},
      {{"try", "--", "--cfg"}, "try", {"--cfg"}, ""},
  };
  for (const auto& c : cases) {
    // A new tree for each row, because option targets keep their values from one run to the next
    // and a base path would leak into the following case.
    Tree t;
    EXPECT_EQ(t.Run(c.argv), std::nullopt);
    EXPECT_EQ(t.ran, c.ran);
    EXPECT_EQ(t.args, c.args);
    EXPECT_EQ(t.basePath, c.basePath);
  }
}

TEST(CommandLine, ErrorsGoToStandardErrorWithUsage) {
  struct Case {
    std::vector<std::string> argv;
    std::string reason;
  } cases[] = {
      {{"a", "b", "c"}, "accepts between 0 and 2 arg(s), received 3"},
      {{"install", "a", "b", "c"}, "accepts between 0 and 2 arg(s), received 3"},
      {{"start", "--unknown"}, "unknown flag: --unknown"},
      {{"--unknown", "start"}, "unknown flag: --unknown"},
      {{"try", "--cfg"}, "flag needs an argument: --cfg"},
      {{"cli", "new", "--try=maybe"}, "invalid argument \"maybe\" for \"--try\" flag: not a boolean"},
  };
  for (const auto& c : cases) {
    Tree t;
    std::string out, err;
    EXPECT_EQ(t.Run(c.argv, &out, &err), c.reason);
    // A refused command line must not reach any action, and the reason belongs on the error stream
    // alone.
    EXPECT_EQ(t.ran, "");
    EXPECT_EQ(out, "");
    EXPECT_TRUE(err.starts_with("Error: " + c.reason + "\nUsage:\n")) << err;
  }
}

TEST(CommandLine, ListAndBoolOptions) {
  Tree t;
  // Three occurrences build one list in order: "a1,a2" adds two items, "a3" one, and the quoted
  // form two, as its first comma lies inside quotes.
  ASSERT_EQ(t.Run({"cli", "new", "--args", "a1,a2", "--args", "a3", "--args=\"b,c\",d", "--try"}), std::nullopt);
  EXPECT_EQ(t.list, (std::vector<std::string>{"a1", "a2", "a3", "b,c", "d"}));
  EXPECT_TRUE(t.flag);
  EXPECT_EQ(SplitRecord(""), std::vector<std::string>{});
  EXPECT_EQ(SplitRecord("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitRecord("\"a\"\"b\""), std::vector<std::string>{"a\"b"});
  EXPECT_EQ(SplitRecord("\"open"), std::nullopt);
}

TEST(CommandLine, HelpAndCompletion) {
  Tree t;
  std::string out;
  ASSERT_EQ(t.Run({"try", "--help"}, &out), std::nullopt);
  EXPECT_EQ(t.ran, "");
  EXPECT_TRUE(out.starts_with("./core try --cfg example.yaml\n\nUsage:\n  try [flags]\n")) << out;
  EXPECT_NE(out.find("--cfg string"), std::string::npos);
  // The option is registered on the root, so under try it is listed as inherited and not among the
  // command's own flags.
  EXPECT_NE(out.find("Global Flags:\n      --base-path string"), std::string::npos);
  ASSERT_EQ(t.Run({"-h"}, &out), std::nullopt);
  // cli was added after install, start and try, so finding it first shows that the list is sorted
  // by name.
  EXPECT_NE(out.find("Available Commands:\n  cli "), std::string::npos) << out;
  ASSERT_EQ(t.Run({"help", "cli", "new"}, &out), std::nullopt);
  EXPECT_TRUE(out.starts_with("./core cli new\n")) << out;
}

}  // namespace
}  // namespace cmd
