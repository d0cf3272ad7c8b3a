// The parser's own verbs: help and the shell-completion scripts, built from
// the command table so they never drift from it.

#include <sstream>

#include "core/cmd/command.h"

namespace cmd {
namespace {

// Flattens the command tree into a list of nodes, one for each command that can be reached without
// passing a hidden one, and renders that list as a completion script for bash, zsh, fish or
// PowerShell. The generators share one signature, so AddBuiltins can register them from a small
// table. The tree is walked when a completion verb runs, not when it is registered, so commands
// added later are included. The help verb uses no nodes and walks the live tree by name.
struct Node {
  std::string path;  // "cli new"
  std::vector<std::string> verbs;
  std::vector<std::pair<std::string, std::string>> verbTexts;
  std::vector<std::string> flags;  // "--base-path"
};

// Appends c's node before those of its children, so the root, with the empty path, comes first. A
// hidden child is skipped in both loops, which leaves out everything below it too.
void collect(const Command& c, const std::string& path, std::vector<Node>& out) {
  Node n;
  n.path = path;
  for (const auto& child : c.Children()) {
    if (child->Hidden()) continue;
    n.verbs.push_back(child->Name());
    n.verbTexts.emplace_back(child->Name(), child->Short());
  }
  // A command accepts its own local flags and the persistent flags of itself and its ancestors, so
  // the walk goes up to the root but takes local flags only from c.
  for (const Command* p = &c; p; p = p->Parent()) {
    if (p == &c) {
      for (auto& f : c.LocalFlags()) n.flags.push_back("--" + f.name);
    }
    for (auto& f : p->PersistentFlags()) n.flags.push_back("--" + f.name);
  }
  n.flags.push_back("--help");
  out.push_back(n);
  for (const auto& child : c.Children()) {
    if (child->Hidden()) continue;
    // The root's empty path adds no leading space: its child cli gets "cli", and new below that
    // gets "cli new".
    collect(*child, path.empty() ? child->Name() : path + " " + child->Name(), out);
  }
}

// The separator is left out while the result is still empty, so a leading empty string vanishes:
// "", "cli" and "cli new" joined with | give "cli|cli new".
std::string join(const std::vector<std::string>& v, const std::string& sep) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
  return out;
}

// Makes a program name usable inside a shell function name: my-tool becomes my_tool. The cast
// matters because isalnum is undefined for negative char values.
std::string ident(std::string s) {
  for (auto& ch : s) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return s;
}

std::string singleQuoted(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

std::string bash(const std::vector<Node>& nodes, const std::string& prog) {
  std::ostringstream s;
  std::string fn = "__" + ident(prog) + "_complete";
  std::vector<std::string> paths;
  for (const auto& n : nodes) paths.push_back(n.path);
  // The script rebuilds the command path from the words before the cursor, passing over flags. A
  // word extends the path only if the longer path is known, so a flag's value or a plain argument
  // normally leaves it as it was. The bars around the list and the candidate force whole matches:
  // cl does not match in |cli|cli new|.
  s << "# bash completion for " << prog << "\n"
    << fn << "() {\n"
    << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" path=\"\" word candidate i\n"
    << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "        word=\"${COMP_WORDS[i]}\"\n"
    << "        [[ \"$word\" == -* ]] && continue\n"
    << "        candidate=\"${path:+$path }$word\"\n"
    << "        case \"|" << join(paths, "|") << "|\" in\n"
    << "            *\"|$candidate|\"*) path=\"$candidate\" ;;\n"
    << "        esac\n"
    << "    done\n"
    << "    local words=\"\"\n"
    << "    case \"$path\" in\n";
  for (const auto& n : nodes) {
    s << "        \"" << n.path << "\") words=\"" << join(n.verbs, " ") << (n.verbs.empty() ? "" : " ")
      << join(n.flags, " ") << "\" ;;\n";
  }
  // The -W list is split at spaces, which is why verbs and flags are joined with them. With -o
  // default, bash falls back to file names when nothing matches.
  s << "    esac\n"
    << "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
    << "}\n"
    << "complete -o default -F " << fn << " " << prog << "\n";
  return s.str();
}

std::string zsh(const std::vector<Node>& nodes, const std::string& prog) {
  std::ostringstream s;
  std::string fn = "_" + ident(prog);
  // The variable is path_ because zsh ties the name path to PATH. The loop starts at 2 since
  // words[1] is the program itself.
  s << "#compdef " << prog << "\n"
    << "# zsh completion for " << prog << "\n"
    << fn << "() {\n"
    << "    local path_=\"\" word candidate i\n"
    << "    local -a known choices\n"
    << "    known=(";
  for (const auto& n : nodes) s << singleQuoted(n.path) << " ";
  // The (Ie) subscript looks for an exact element and yields 0 when there is none, so the
  // arithmetic test fails for unknown paths.
  s << ")\n"
    << "    for ((i = 2; i < CURRENT; i++)); do\n"
    << "        word=\"${words[i]}\"\n"
    << "        [[ \"$word\" == -* ]] && continue\n"
    << "        candidate=\"${path_:+$path_ }$word\"\n"
    << "        (( ${known[(Ie)$candidate]} )) && path_=\"$candidate\"\n"
    << "    done\n"
    << "    case \"$path_\" in\n";
  for (const auto& n : nodes) {
    s << "        " << singleQuoted(n.path) << ") choices=(";
    // _describe splits each entry at the colon into the word to insert and its description.
    for (const auto& [verb, text] : n.verbTexts) s << singleQuoted(verb + ":" + text) << " ";
    s << ") ; flags=(" << join(n.flags, " ") << ") ;;\n";
  }
  // When compinit autoloads the file, its body runs as the completion function itself, so
  // funcstack[1] has that name and the function must be called at once. When the file is sourced,
  // it only registers the function with compdef.
  s << "    esac\n"
    << "    if [[ \"${words[CURRENT]}\" == -* ]]; then\n"
    << "        compadd -- ${=flags}\n"
    << "    else\n"
    << "        _describe 'command' choices\n"
    << "        _files\n"
    << "    fi\n"
    << "}\n"
    << "if [ \"$funcstack[1]\" = \"" << fn << "\" ]; then\n"
    << "    " << fn << " \"$@\"\n"
    << "else\n"
    << "    compdef " << fn << " " << prog << "\n"
    << "fi\n";
  return s.str();
}

std::string fish(const std::vector<Node>& nodes, const std::string& prog) {
  std::ostringstream s;
  s << "# fish completion for " << prog << "\n";
  for (const auto& n : nodes) {
    std::string cond;
    if (n.path.empty()) {
      // This fish helper holds while no subcommand has been typed, which is the root's case.
      cond = "__fish_use_subcommand";
    } else {
      // Keeps the last word of the path: "cli new" gives new, and "cli", which has no space, is
      // taken whole.
      cond = "__fish_seen_subcommand_from " +
             n.path.substr(n.path.rfind(' ') == std::string::npos ? 0 : n.path.rfind(' ') + 1);
    }
    for (const auto& [verb, text] : n.verbTexts) {
      s << "complete -c " << prog << " -n " << singleQuoted(cond) << " -f -a " << singleQuoted(verb) << " -d "
        << singleQuoted(text) << "\n";
    }
    for (const auto& f : n.flags) {
      // fish's -l takes a long option without its dashes, so substr(2) turns --help into help.
      // This relies on collect putting -- before every flag.
      s << "complete -c " << prog << " -n " << singleQuoted(cond) << " -l " << f.substr(2) << "\n";
    }
  }
  return s.str();
}

std::string powerShell(const std::vector<Node>& nodes, const std::string& prog) {
  std::ostringstream s;
  s << "# powershell completion for " << prog << "\n"
    << "Register-ArgumentCompleter -Native -CommandName '" << prog << "', '" << prog << ".exe' -ScriptBlock {\n"
    << "    param($wordToComplete, $commandAst, $cursorPosition)\n"
    << "    $table = @{\n";
  // Each path becomes a key of the script's table, with its verbs and then its flags as the value;
  // the root's key is the empty string, where $path starts.
  for (const auto& n : nodes) {
    std::vector<std::string> words = n.verbs;
    words.insert(words.end(), n.flags.begin(), n.flags.end());
    s << "        " << singleQuoted(n.path) << " = @(";
    for (std::size_t i = 0; i < words.size(); ++i) s << (i ? ", " : "") << singleQuoted(words[i]);
    s << ")\n";
  }
  // The first element is the program, so it is skipped. The word being completed is passed over as
  // well, so that a fully typed verb is still offered instead of becoming part of the path.
  s << "    }\n"
    << "    $path = ''\n"
    << "    $elements = $commandAst.CommandElements | Select-Object -Skip 1\n"
    << "    foreach ($element in $elements) {\n"
    << "        $word = $element.ToString()\n"
    << "        if ($word -eq $wordToComplete -or $word.StartsWith('-')) { continue }\n"
    << "        $candidate = if ($path) { \"$path $word\" } else { $word }\n"
    << "        if ($table.ContainsKey($candidate)) { $path = $candidate }\n"
    << "    }\n"
    << "    $table[$path] | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
    << "        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
    << "    }\n"
    << "}\n";
  return s.str();
}

}  // namespace

void AddBuiltins(Command& root, const std::string& program) {
  // The handlers keep this pointer and run later, so root must stay alive at the same address.
  // program is copied into them, as the caller's string may be gone by then.
  Command* rootPtr = &root;
  auto& completion =
      root.Add(std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell"));
  using Gen = std::string (*)(const std::vector<Node>&, const std::string&);
  const std::pair<const char*, Gen> shells[] = {
      {"bash", bash}, {"zsh", zsh}, {"fish", fish}, {"powershell", powerShell}};
  for (auto [shell, gen] : shells) {
    auto& verb =
        completion.Add(std::make_unique<Command>(shell, std::string("Generate the autocompletion script for ") + shell,
                                                 [rootPtr, gen, program](const Invocation& in) {
                                                   std::vector<Node> nodes;
                                                   collect(*rootPtr, "", nodes);
                                                   in.out << gen(nodes, program) << std::flush;
                                                 }));
    verb.Args(0, 0);
  }

  root.Add(std::make_unique<Command>("help", "Help about any command", [rootPtr](const Invocation& in) {
    // Goes down one level per argument: "help cli new" steps from the root to cli and then to new.
    // With no arguments it prints the root's help, and the first unknown name ends the walk with
    // the root's usage.
    const Command* c = rootPtr;
    for (const auto& name : in.args) {
      const Command* child = c->Child(name);
      if (!child) {
        in.out << "Unknown help topic [`" << name << "`]\n" << rootPtr->UsageText() << std::flush;
        return;
      }
      c = child;
    }
    in.out << c->HelpText() << std::flush;
  }));
}

}  // namespace cmd
