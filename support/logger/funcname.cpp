#include "support/logger/funcname.h"

namespace logger {
namespace {

constexpr std::string_view kAnonymous = "{anonymous}::";
constexpr std::string_view kOperator = "operator";

// Where the parameter list of the outermost function starts: the first '('
// outside template arguments, skipping an operator's own symbol ("operator()",
// "operator<").
std::size_t parameterStart(std::string_view s) {
  int angles = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, kOperator.size(), kOperator) == 0 && (i == 0 || s[i - 1] == ':' || s[i - 1] == ' ')) {
      i += kOperator.size();
      // The symbol runs to the next '(' ("operator()" takes two: its own pair).
      if (s.compare(i, 2, "()") == 0) ++i;
      while (i < s.size() && s[i] != '(') ++i;
      return i;
    }
    char c = s[i];
    if (c == '<') ++angles;
    if (c == '>' && angles > 0) --angles;
    if (c == '(' && angles == 0) return i;
  }
  return s.size();
}

// The name starts after the last blank outside template arguments: what is
// before it is the return type.
std::size_t nameStart(std::string_view s) {
  int angles = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++angles;
    if (c == '>' && angles > 0) --angles;
    if (c == ' ' && angles == 0) start = i + 1;
  }
  return start;
}

}  // namespace

std::string QualifiedName(std::string_view signature) {
  std::string_view s = signature;
  if (auto with = s.find(" [with "); with != std::string_view::npos) s = s.substr(0, with);
  const std::size_t params = parameterStart(s);
  const bool lambda = s.find("::<lambda", params) != std::string_view::npos;
  std::string_view head = s.substr(0, params);
  std::string name(head.substr(nameStart(head)));
  for (auto at = name.find(kAnonymous); at != std::string::npos; at = name.find(kAnonymous)) {
    name.erase(at, kAnonymous.size());
  }
  if (lambda) name += "::<lambda>";
  return name;
}

}  // namespace logger
