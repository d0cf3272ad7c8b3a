#pragma once
// A small command-line parser with verbs, persistent options, list options,
// help and shell completion. Own rather than a library's because core needs
// behaviours none gives exactly: a mistyped verb taken as a positional
// argument, unknown options dropped (with their separate value) on one verb
// only, and "Error: " plus usage on standard error.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cmd {

/// One option of a command; what it sets is also what kind of value it takes.
struct Flag {
  using Target = std::variant<std::string*, bool*, std::vector<std::string>*, int*>;
  std::string name;
  char shorthand = 0;
  std::string usage;
  std::string defValue;
  Target target;

  bool IsBool() const { return std::holds_alternative<bool*>(target); }
};

class Command;

/// What a command's action is given.
struct Invocation {
  const Command& command;
  std::ostream& out;  // where help and scripts go (the stream given to Execute)
  const std::vector<std::string>& args;
};
using Action = std::function<void(const Invocation&)>;

/// A verb: its name, texts, options, positional rules, action and children.
/// The tree only describes the command line; a parse keeps its state apart.
class Command {
 public:
  Command(std::string name, std::string shortText, Action run = nullptr);

  Command& Add(std::unique_ptr<Command> child);
  const Command* Parent() const { return parent_; }
  const std::string& Name() const { return name_; }
  const std::string& Short() const { return short_; }
  const std::vector<std::unique_ptr<Command>>& Children() const { return children_; }

  void StringFlag(std::string* target, std::string name, std::string def, std::string usage, bool persistent = false);
  void BoolFlag(bool* target, std::string name, bool def, std::string usage, char shorthand = 0);
  void StringListFlag(std::vector<std::string>* target, std::string name, std::string usage);
  void IntFlag(int* target, std::string name, int def, std::string usage, char shorthand = 0);

  /// Positional arguments between min and max (max < 0: any number).
  void Args(int min, int max) {
    minArgs_ = min;
    maxArgs_ = max;
  }
  /// Options this command does not know are dropped instead of refused.
  void AllowUnknownFlags() { allowUnknown_ = true; }
  void Hide() { hidden_ = true; }

  /// "core cli new": the names from the root down (the root itself has none).
  std::string Path() const;
  std::string UsageText() const;
  std::string HelpText() const;

  const std::vector<Flag>& LocalFlags() const { return flags_; }
  const std::vector<Flag>& PersistentFlags() const { return persistent_; }
  /// The option `name` (or, when `name` is empty, `shorthand`) as this
  /// command takes it: its own, or a persistent one of itself or an ancestor.
  const Flag* FindFlag(std::string_view name, char shorthand = 0) const;
  const Command* Child(std::string_view name) const;
  bool Hidden() const { return hidden_; }
  const Action& Run() const { return run_; }
  int MinArgs() const { return minArgs_; }
  int MaxArgs() const { return maxArgs_; }
  bool AllowsUnknown() const { return allowUnknown_; }

 private:
  std::vector<const Flag*> InheritedFlags() const;

  std::string name_;
  std::string short_;
  Action run_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Flag> flags_;
  std::vector<Flag> persistent_;
  int minArgs_ = 0;
  int maxArgs_ = -1;
  bool allowUnknown_ = false;
  bool hidden_ = false;
};

/// Adds the parser's own verbs (help, completion) under root; `program` is
/// the command name the completion scripts complete.
void AddBuiltins(Command& root, const std::string& program);

/// Parses args (without the program name) and runs the selected command.
/// On a command-line error writes "Error: " and the reason, then the usage,
/// to `err`, and returns the reason.
std::optional<std::string> Execute(const Command& root, const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err);

/// Splits one list option value as comma-separated records ("a,\"b,c\"").
std::optional<std::vector<std::string>> SplitRecord(const std::string& value);

}  // namespace cmd
