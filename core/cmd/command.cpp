/*
 * Turns a list of words into a selected command, option values and a call of that command's
 * action, or into help or an error with usage. Execute copies the words, findCommand takes the
 * verbs out of the copy, parseFlags reads the rest against the selected command, and checkArgs
 * counts the positionals before the action runs. Parse holds the state of one run, but option
 * values go straight through the pointers given at registration, so those variables must outlive
 * the tree and keep their values between runs.
 */
#include "core/cmd/command.h"

#include <algorithm>

#include "support/overload.h"

namespace cmd {
namespace {

// compare cuts the count at the end of s, so a word shorter than the prefix just differs: "-" does
// not start with "--".
bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// As usage shows the value an option takes; a switch takes none.
std::string typeName(const Flag& f) {
  return std::visit(support::Overload{[](std::string*) { return "string"; }, [](bool*) { return ""; },
                                      [](std::vector<std::string>*) { return "strings"; }, [](int*) { return "int"; }},
                    f.target);
}

// Builds the left column first to learn its greatest width, then pads each row to that plus three
// spaces. With "  -h, --help" (12 characters) beside "      --base-path string" (24), the help row
// gets 24 - 12 + 3 = 15 spaces.
std::string flagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    std::string left = f->shorthand ? std::string("  -") + f->shorthand + ", --" : "      --";
    left += f->name;
    if (auto t = typeName(*f); !t.empty()) left += " " + t;
    std::string right = f->usage;
    // Only a non-empty string default is shown; bool and int defaults are stored as text but left
    // out here.
    if (std::holds_alternative<std::string*>(f->target) && !f->defValue.empty())
      right += " (default \"" + f->defValue + "\")";
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : rows) out += left + std::string(width - left.size() + 3, ' ') + right + "\n";
  return out;
}

std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

std::optional<int> parseInt(const std::string& v) {
  try {
    std::size_t used = 0;
    int n = std::stoi(v, &used);
    // stoi stops at the first character it cannot use, so "12x" uses 2 of 3 and is refused. Text
    // without digits or outside int's range throws and ends as nullopt too.
    if (used == v.size()) return n;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Sets one option from its text; returns the reason when the text does not fit.
std::optional<std::string> setFlag(const Flag& f, const std::string& shown, const std::string& value) {
  auto refused = [&](std::string_view why) {
    return "invalid argument \"" + value + "\" for \"" + shown + "\" flag: " + std::string(why);
  };
  return std::visit(support::Overload{[&](std::string* text) -> std::optional<std::string> {
                                        *text = value;
                                        return std::nullopt;
                                      },
                                      [&](bool* flag) -> std::optional<std::string> {
                                        auto b = parseBool(value);
                                        if (!b) return refused("not a boolean");
                                        *flag = *b;
                                        return std::nullopt;
                                      },
                                      [&](int* number) -> std::optional<std::string> {
                                        auto n = parseInt(value);
                                        if (!n) return refused("not a number");
                                        *number = *n;
                                        return std::nullopt;
                                      },
                                      [&](std::vector<std::string>* list) -> std::optional<std::string> {
                                        auto items = SplitRecord(value);
                                        if (!items) return refused("bad quoting");
                                        // Appends, so a repeated option adds up where the other
                                        // kinds overwrite: "a1,a2" and then "a3" leave three
                                        // items. An empty value adds none.
                                        list->insert(list->end(), items->begin(), items->end());
                                        return std::nullopt;
                                      }},
                    f.target);
}

// One parse of a command line: the command it selects and what it found.
struct Parse {
  const Command* command = nullptr;
  std::vector<std::string> positional;
  bool help = false;  // -h / --help given
  std::optional<std::string> error;
};

// An unknown option counts as taking a value, so findCommand does not mistake the word after it
// for a verb. Help is not registered as a flag and must be ruled out first.
bool takesValue(const Command& c, const std::string& name) {
  if (name == "help") return false;
  const Flag* f = c.FindFlag(name);
  return !f || !f->IsBool();
}

// Needs p.command set. Stops at the first error, by which time the options before it have already
// been written to their targets.
void parseFlags(const std::vector<std::string>& args, Parse& p) {
  const Command& c = *p.command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      p.positional.insert(p.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return;
    }
    // Consulted for unknown options only: a known option that needs a value takes the next word
    // even if it starts with a dash.
    bool nextIsValue = i + 1 < args.size() && !startsWith(args[i + 1], "-");
    if (startsWith(a, "--")) {
      auto eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      bool hasValue = eq != std::string::npos;
      if (name == "help") {
        // Parsing goes on, so a bad option later in the line still becomes an error, which Execute
        // puts before help.
        p.help = true;
        continue;
      }
      const Flag* f = c.FindFlag(name);
      if (!f) {
        if (!c.AllowsUnknown()) {
          p.error = "unknown flag: --" + name;
          return;
        }
        // An unknown option written apart from its value takes the value with it.
        if (!hasValue && nextIsValue) ++i;
        continue;
      }
      std::string value;
      if (hasValue) {
        value = a.substr(eq + 1);
      } else if (f->IsBool()) {
        // A switch leaves the next word alone: in "--try false" the word false stays positional,
        // and turning the switch off takes "--try=false".
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        p.error = "flag needs an argument: --" + name;
        return;
      }
      if ((p.error = setFlag(*f, "--" + name, value))) return;
    } else if (startsWith(a, "-") && a.size() > 1) {
      // Letters can share one dash: switches are set in turn until a letter that needs a value
      // takes the rest of the word, or the next word if none is left.
      for (std::size_t j = 1; j < a.size(); ++j) {
        char s = a[j];
        if (s == 'h') {
          p.help = true;
          continue;
        }
        const Flag* f = c.FindFlag("", s);
        if (!f) {
          if (!c.AllowsUnknown()) {
            p.error = std::string("unknown shorthand flag: '") + s + "' in " + a;
            return;
          }
          // An unknown letter ends the word. "-x v" drops v as its value, while "-xv" is taken to
          // hold its own and leaves the next word alone.
          if (j + 1 == a.size() && nextIsValue) ++i;
          break;
        }
        std::string value;
        if (f->IsBool()) {
          value = "true";
        } else if (j + 1 < a.size()) {
          value = a.substr(j + 1 + (a[j + 1] == '=' ? 1 : 0));
          j = a.size();
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          p.error = std::string("flag needs an argument: '") + s + "' in -" + s;
          return;
        }
        if ((p.error = setFlag(*f, std::string("-") + s, value))) return;
      }
    } else {
      p.positional.push_back(a);
    }
  }
}

// Walks verbs from the root: the first word that is not an option (or an
// option's value) and names a child selects it.
const Command* findCommand(const Command& root, std::vector<std::string>& args) {
  const Command* c = &root;
  // Each verb found is erased and the scan starts again with the child's options. In "cli
  // --base-path /b new x", cli goes first, then --base-path skips /b and new is found; x names no
  // child, so "--base-path /b x" is left for parseFlags.
  for (;;) {
    std::optional<std::size_t> verbAt;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") break;
      if (startsWith(a, "--")) {
        if (a.find('=') == std::string::npos && takesValue(*c, a.substr(2))) ++i;
        continue;
      }
      if (startsWith(a, "-") && a.size() > 1) {
        if (a.size() == 2 && a[1] != 'h') {
          const Flag* f = c->FindFlag("", a[1]);
          if (!f || !f->IsBool()) ++i;
        }
        continue;
      }
      verbAt = i;
      break;
    }
    if (!verbAt) return c;
    const Command* child = c->Child(args[*verbAt]);
    // Only the first such word is tried: "foo install" stays at this command with both words
    // positional.
    if (!child) return c;
    args.erase(args.begin() + static_cast<long>(*verbAt));
    c = child;
  }
}

std::optional<std::string> checkArgs(const Command& c, std::size_t n) {
  int count = static_cast<int>(n);
  if (c.MaxArgs() < 0) {
    if (count < c.MinArgs()) {
      return "requires at least " + std::to_string(c.MinArgs()) + " arg(s), only received " + std::to_string(count);
    }
    return std::nullopt;
  }
  if (count >= c.MinArgs() && count <= c.MaxArgs()) return std::nullopt;
  if (c.MinArgs() == c.MaxArgs()) {
    return "accepts " + std::to_string(c.MinArgs()) + " arg(s), received " + std::to_string(count);
  }
  return "accepts between " + std::to_string(c.MinArgs()) + " and " + std::to_string(c.MaxArgs()) +
         " arg(s), received " + std::to_string(count);
}

}  // namespace

Command::Command(std::string name, std::string shortText, Action run)
    : name_(std::move(name)), short_(std::move(shortText)), run_(std::move(run)) {}

// The child keeps a raw pointer to this command, which must therefore not be moved once it has
// children. The returned reference survives later calls, because the vector moves the unique_ptrs
// and not the commands.
Command& Command::Add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// The default is written to the target at once, so it holds when the option is not given. A
// persistent option goes to the list that descendants search as well.
void Command::StringFlag(std::string* target, std::string name, std::string def, std::string usage, bool persistent) {
  *target = def;
  (persistent ? persistent_ : flags_).push_back({std::move(name), 0, std::move(usage), std::move(def), target});
}

void Command::BoolFlag(bool* target, std::string name, bool def, std::string usage, char shorthand) {
  *target = def;
  flags_.push_back({std::move(name), shorthand, std::move(usage), def ? "true" : "false", target});
}

void Command::StringListFlag(std::vector<std::string>* target, std::string name, std::string usage) {
  flags_.push_back({std::move(name), 0, std::move(usage), "", target});
}

void Command::IntFlag(int* target, std::string name, int def, std::string usage, char shorthand) {
  *target = def;
  flags_.push_back({std::move(name), shorthand, std::move(usage), std::to_string(def), target});
}

// The command's own options come first, then persistent ones from here up to the root, so the
// nearest definition wins and a parent's local options stay unseen. The result points into a
// vector: adding options to that command later can invalidate it.
const Flag* Command::FindFlag(std::string_view name, char shorthand) const {
  auto matches = [&](const Flag& f) { return name.empty() ? f.shorthand == shorthand : f.name == name; };
  for (const Command* p = this; p; p = p->parent_) {
    if (p == this) {
      for (const auto& f : flags_) {
        if (matches(f)) return &f;
      }
    }
    for (const auto& f : p->persistent_) {
      if (matches(f)) return &f;
    }
  }
  return nullptr;
}

const Command* Command::Child(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->name_ == name) return c.get();
  }
  return nullptr;
}

std::string Command::Path() const {
  std::string path = parent_ ? parent_->Path() : "";
  if (name_.empty()) return path;
  return path.empty() ? name_ : path + " " + name_;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> out;
  for (Command* p = parent_; p; p = p->parent_) {
    for (const auto& f : p->persistent_) out.push_back(&f);
  }
  return out;
}

std::string Command::UsageText() const {
  std::string path = Path();
  auto prefix = [&](std::string_view tail) {
    return path.empty() ? std::string(tail) : path + " " + std::string(tail);
  };
  std::vector<const Command*> visible;
  for (const auto& c : children_) {
    if (!c->hidden_) visible.push_back(c.get());
  }
  std::sort(visible.begin(), visible.end(), [](auto* a, auto* b) { return a->name_ < b->name_; });

  std::string out = "Usage:\n";
  if (run_) out += "  " + prefix("[flags]") + "\n";
  if (!visible.empty()) out += "  " + prefix("[command]") + "\n";
  if (!visible.empty()) {
    std::size_t width = 11;
    for (auto* c : visible) width = std::max(width, c->name_.size());
    out += "\nAvailable Commands:\n";
    for (auto* c : visible) out += "  " + c->name_ + std::string(width - c->name_.size() + 1, ' ') + c->short_ + "\n";
  }
  std::vector<const Flag*> local;
  for (const auto& f : flags_) local.push_back(&f);
  for (const auto& f : persistent_) local.push_back(&f);
  bool ignored = false;
  // Help is handled in parseFlags without being registered, so its row is made up here. The bool
  // pointer only marks it as a switch and is not written through.
  Flag help{"help", 'h', "help for " + (name_.empty() ? std::string("this command") : name_), "", &ignored};
  local.push_back(&help);
  out += "\nFlags:\n" + flagUsages(local);
  if (auto inherited = InheritedFlags(); !inherited.empty()) out += "\nGlobal Flags:\n" + flagUsages(inherited);
  if (!visible.empty()) out += "\nUse \"" + prefix("[command] --help") + "\" for more information about a command.\n";
  return out;
}

std::string Command::HelpText() const { return short_ + "\n\n" + UsageText(); }

std::optional<std::string> Execute(const Command& root, const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
  std::vector<std::string> rest = args;
  Parse p;
  p.command = findCommand(root, rest);
  const Command& c = *p.command;
  parseFlags(rest, p);
  // Asking for help skips the count check, so "install a b c --help" prints help; an option error
  // still outranks it.
  if (!p.error && !p.help) p.error = checkArgs(c, p.positional.size());
  if (p.help && !p.error) {
    out << c.HelpText() << std::flush;
    return std::nullopt;
  }
  if (p.error) {
    err << "Error: " << *p.error << "\n" << c.UsageText() << "\n" << std::flush;
    return p.error;
  }
  if (!c.Run()) {
    out << c.HelpText() << std::flush;
    return std::nullopt;
  }
  // The args handed over belong to this call's Parse, so an action must copy what it wants to
  // keep.
  c.Run()({c, out, p.positional});
  return std::nullopt;
}

// Walks the text once, with `quoted` telling whether a comma is plain text: "b,c",d with its
// quotes gives b,c and d. An empty value gives an empty list, while a lone comma gives two empty
// fields.
std::optional<std::vector<std::string>> SplitRecord(const std::string& value) {
  std::vector<std::string> out;
  if (value.empty()) return out;
  std::string field;
  bool quoted = false, wasQuoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char ch = value[i];
    if (quoted) {
      if (ch == '"') {
        if (i + 1 < value.size() && value[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
    } else if (ch == '"' && field.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (ch == ',') {
      out.push_back(std::move(field));
      // A moved-from string has no guaranteed content, so it is cleared before reuse.
      field.clear();
      wasQuoted = false;
    } else {
      if (wasQuoted) return std::nullopt;  // text after a closing quote
      field += ch;
    }
  }
  if (quoted) return std::nullopt;
  // The last field has no comma after it to push it, so "a," ends with an empty field.
  out.push_back(std::move(field));
  return out;
}

}  // namespace cmd
