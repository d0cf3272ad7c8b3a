#include "core/cmd/command.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace cmd {
namespace {

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

std::string TypeName(Flag::Kind k) {
  switch (k) {
    case Flag::Kind::String:
      return "string";
    case Flag::Kind::StringList:
      return "strings";
    case Flag::Kind::Int:
      return "int";
    case Flag::Kind::Bool:
      return "";
  }
  return "";
}

std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    std::string left = f->shorthand ? std::string("  -") + f->shorthand + ", --" : "      --";
    left += f->name;
    if (auto t = TypeName(f->kind); !t.empty()) left += " " + t;
    std::string right = f->usage;
    if (f->kind == Flag::Kind::String && !f->defValue.empty()) right += " (default \"" + f->defValue + "\")";
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : rows) out += left + std::string(width - left.size() + 3, ' ') + right + "\n";
  return out;
}

std::optional<bool> ParseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

// Sets one option from its text; returns the reason when the text does not fit.
std::optional<std::string> SetFlag(Flag& f, const std::string& shown, const std::string& value) {
  f.changed = true;
  switch (f.kind) {
    case Flag::Kind::String:
      if (f.text) *f.text = value;
      return std::nullopt;
    case Flag::Kind::Bool: {
      auto b = ParseBool(value);
      if (!b) return "invalid argument \"" + value + "\" for \"" + shown + "\" flag: not a boolean";
      if (f.flag) *f.flag = *b;
      return std::nullopt;
    }
    case Flag::Kind::Int: {
      try {
        std::size_t used = 0;
        int n = std::stoi(value, &used);
        if (used != value.size()) throw std::invalid_argument(value);
        if (f.number) *f.number = n;
      } catch (const std::exception&) {
        return "invalid argument \"" + value + "\" for \"" + shown + "\" flag: not a number";
      }
      return std::nullopt;
    }
    case Flag::Kind::StringList: {
      auto items = SplitRecord(value);
      if (!items) return "invalid argument \"" + value + "\" for \"" + shown + "\" flag: bad quoting";
      if (f.list) f.list->insert(f.list->end(), items->begin(), items->end());
      return std::nullopt;
    }
  }
  return std::nullopt;
}

struct Parsed {
  std::vector<std::string> positional;
  std::optional<std::string> error;
};

// Collects every option the command accepts: its own, the persistent ones
// of itself and its ancestors, and -h/--help.
Flag* Lookup(Command& c, const std::string& name) {
  for (Command* p = &c; p; p = p->Parent()) {
    if (p == &c) {
      if (Flag* f = c.FindFlag(name)) return f;
    } else {
      for (auto& f : p->PersistentFlags()) {
        if (f.name == name) return &f;
      }
    }
  }
  return nullptr;
}

Flag* LookupShort(Command& c, char s) {
  for (Command* p = &c; p; p = p->Parent()) {
    if (p == &c) {
      if (Flag* f = c.FindShorthand(s)) return f;
    } else {
      for (auto& f : p->PersistentFlags()) {
        if (f.shorthand == s) return &f;
      }
    }
  }
  return nullptr;
}

bool TakesValue(Command& c, const std::string& name) {
  if (name == "help") return false;
  Flag* f = Lookup(c, name);
  return !f || f->kind != Flag::Kind::Bool;
}

Parsed ParseFlags(Command& c, const std::vector<std::string>& args) {
  Parsed p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      p.positional.insert(p.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    bool nextIsValue = i + 1 < args.size() && !StartsWith(args[i + 1], "-");
    if (StartsWith(a, "--")) {
      auto eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      bool hasValue = eq != std::string::npos;
      if (name == "help") {
        c.help = true;
        continue;
      }
      Flag* f = Lookup(c, name);
      if (!f) {
        if (!c.AllowsUnknown()) {
          p.error = "unknown flag: --" + name;
          return p;
        }
        // An unknown option written apart from its value takes the value with it.
        if (!hasValue && nextIsValue) ++i;
        continue;
      }
      std::string value;
      if (hasValue) {
        value = a.substr(eq + 1);
      } else if (f->kind == Flag::Kind::Bool) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        p.error = "flag needs an argument: --" + name;
        return p;
      }
      if (auto e = SetFlag(*f, "--" + name, value)) {
        p.error = e;
        return p;
      }
    } else if (StartsWith(a, "-") && a.size() > 1) {
      for (std::size_t j = 1; j < a.size(); ++j) {
        char s = a[j];
        if (s == 'h') {
          c.help = true;
          continue;
        }
        Flag* f = LookupShort(c, s);
        if (!f) {
          if (!c.AllowsUnknown()) {
            p.error = std::string("unknown shorthand flag: '") + s + "' in " + a;
            return p;
          }
          if (j + 1 == a.size() && nextIsValue) ++i;
          break;
        }
        std::string value;
        if (f->kind == Flag::Kind::Bool) {
          value = "true";
        } else if (j + 1 < a.size()) {
          value = a.substr(j + 1 + (a[j + 1] == '=' ? 1 : 0));
          j = a.size();
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          p.error = std::string("flag needs an argument: '") + s + "' in -" + s;
          return p;
        }
        if (auto e = SetFlag(*f, std::string("-") + s, value)) {
          p.error = e;
          return p;
        }
      }
    } else {
      p.positional.push_back(a);
    }
  }
  return p;
}

// Walks verbs from the root: the first word that is not an option (or an
// option's value) and names a child selects it.
Command* Find(Command& root, std::vector<std::string>& args) {
  Command* c = &root;
  for (;;) {
    std::optional<std::size_t> verbAt;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") break;
      if (StartsWith(a, "--")) {
        if (a.find('=') == std::string::npos && TakesValue(*c, a.substr(2))) ++i;
        continue;
      }
      if (StartsWith(a, "-") && a.size() > 1) {
        if (a.size() == 2 && a[1] != 'h') {
          Flag* f = LookupShort(*c, a[1]);
          if (!f || f->kind != Flag::Kind::Bool) ++i;
        }
        continue;
      }
      verbAt = i;
      break;
    }
    if (!verbAt) return c;
    Command* child = c->Child(args[*verbAt]);
    if (!child) return c;
    args.erase(args.begin() + static_cast<long>(*verbAt));
    c = child;
  }
}

std::optional<std::string> CheckArgs(const Command& c, std::size_t n) {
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

Command& Command::Add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

void Command::StringFlag(std::string* target, std::string name, std::string def, std::string usage, bool persistent) {
  *target = def;
  Flag f{std::move(name), 0, Flag::Kind::String, std::move(usage), std::move(def), target};
  (persistent ? persistent_ : flags_).push_back(std::move(f));
}

void Command::BoolFlag(bool* target, std::string name, bool def, std::string usage, char shorthand) {
  *target = def;
  Flag f{std::move(name), shorthand, Flag::Kind::Bool, std::move(usage), def ? "true" : "false"};
  f.flag = target;
  flags_.push_back(std::move(f));
}

void Command::StringListFlag(std::vector<std::string>* target, std::string name, std::string usage) {
  Flag f{std::move(name), 0, Flag::Kind::StringList, std::move(usage), ""};
  f.list = target;
  flags_.push_back(std::move(f));
}

void Command::IntFlag(int* target, std::string name, int def, std::string usage, char shorthand) {
  *target = def;
  Flag f{std::move(name), shorthand, Flag::Kind::Int, std::move(usage), std::to_string(def)};
  f.number = target;
  flags_.push_back(std::move(f));
}

Flag* Command::FindFlag(const std::string& name) {
  for (auto* list : {&flags_, &persistent_}) {
    for (auto& f : *list) {
      if (f.name == name) return &f;
    }
  }
  return nullptr;
}

Flag* Command::FindShorthand(char c) {
  for (auto* list : {&flags_, &persistent_}) {
    for (auto& f : *list) {
      if (f.shorthand == c) return &f;
    }
  }
  return nullptr;
}

Command* Command::Child(const std::string& name) {
  for (auto& c : children_) {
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
  Flag help{"help", 'h', Flag::Kind::Bool, "help for " + (name_.empty() ? std::string("this command") : name_), ""};
  local.push_back(&help);
  out += "\nFlags:\n" + FlagUsages(local);
  if (auto inherited = InheritedFlags(); !inherited.empty()) out += "\nGlobal Flags:\n" + FlagUsages(inherited);
  if (!visible.empty()) out += "\nUse \"" + prefix("[command] --help") + "\" for more information about a command.\n";
  return out;
}

std::ostream& Command::Out() const {
  const Command* root = this;
  while (root->parent_) root = root->parent_;
  return root->out_ ? *root->out_ : std::cout;
}

std::string Command::HelpText() const { return short_ + "\n\n" + UsageText(); }

std::optional<std::string> Execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
  root.out_ = &out;
  std::vector<std::string> rest = args;
  Command* c = Find(root, rest);
  Parsed p = ParseFlags(*c, rest);
  if (!p.error && !c->help) p.error = CheckArgs(*c, p.positional.size());
  if (c->help && !p.error) {
    out << c->HelpText() << std::flush;
    return std::nullopt;
  }
  if (p.error) {
    err << "Error: " << *p.error << "\n" << c->UsageText() << "\n" << std::flush;
    return p.error;
  }
  if (!c->Runnable()) {
    out << c->HelpText() << std::flush;
    return std::nullopt;
  }
  c->Run(p.positional);
  return std::nullopt;
}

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
      field.clear();
      wasQuoted = false;
    } else {
      if (wasQuoted) return std::nullopt;  // text after a closing quote
      field += ch;
    }
  }
  if (quoted) return std::nullopt;
  out.push_back(std::move(field));
  return out;
}

}  // namespace cmd
