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
#include <vector>

namespace cmd {

/// One option of a command.
struct Flag {
  enum class Kind { String, Bool, StringList, Int };
  std::string name;
  char shorthand = 0;
  Kind kind = Kind::String;
  std::string usage;
  std::string defValue;
  std::string* text = nullptr;
  bool* flag = nullptr;
  std::vector<std::string>* list = nullptr;
  int* number = nullptr;
  bool changed = false;
};

class Command;
using Action = std::function<void(Command& self, const std::vector<std::string>& args)>;

/// A verb: its name, texts, options, positional rules, action and children.
class Command {
 public:
  Command(std::string name, std::string shortText, Action run = nullptr);

  Command& Add(std::unique_ptr<Command> child);
  Command* Parent() const { return parent_; }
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

  // Used by the parser.
  std::vector<Flag>& LocalFlags() { return flags_; }
  std::vector<Flag>& PersistentFlags() { return persistent_; }
  Flag* FindFlag(const std::string& name);
  Flag* FindShorthand(char c);
  Command* Child(const std::string& name);
  bool Hidden() const { return hidden_; }
  bool Runnable() const { return static_cast<bool>(run_); }
  void Run(const std::vector<std::string>& args) { run_(*this, args); }
  int MinArgs() const { return minArgs_; }
  int MaxArgs() const { return maxArgs_; }
  bool AllowsUnknown() const { return allowUnknown_; }
  bool help = false;  // -h / --help given
  /// Where this parse writes help and scripts (the stream given to Execute).
  std::ostream& Out() const;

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
  std::ostream* out_ = nullptr;  // set on the root by Execute
  friend std::optional<std::string> Execute(Command&, const std::vector<std::string>&, std::ostream&, std::ostream&);
};

/// Adds the parser's own verbs (help, completion) under root; `program` is
/// the command name the completion scripts complete.
void AddBuiltins(Command& root, const std::string& program);

/// Parses args (without the program name) and runs the selected command.
/// On a command-line error writes "Error: " and the reason, then the usage,
/// to `err`, and returns the reason.
std::optional<std::string> Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err);

/// Splits one list option value as comma-separated records ("a,\"b,c\"").
std::optional<std::vector<std::string>> SplitRecord(const std::string& value);

}  // namespace cmd
