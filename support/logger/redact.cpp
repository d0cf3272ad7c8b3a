/*
 * Masks secrets in argument lists and environment entries, and shortens long text. The argument
 * pass runs left to right and carries one flag from an option to the value behind it. Each
 * function builds a new result and leaves its input as it was.
 */
#include "support/logger/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace logger {
namespace {

// "-key", "--api-token", "-Password": an option whose name holds a secret word.
bool keyLike(std::string_view option) {
  if (option.size() < 2 || option[0] != '-') return false;
  std::string name;
  for (char c : option.substr(option.find_first_not_of('-'))) {
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  static constexpr std::array<std::string_view, 5> kWords{"key", "token", "secret", "pass", "auth"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return name.find(w) != std::string::npos; });
}

}  // namespace

std::vector<std::string> MaskArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool next = false;
  for (const auto& a : args) {
    // Masked without a look at it, even when it is an option itself: "-key -token x" gives "-key
    // *** x".
    if (next) {
      out.emplace_back(kMasked);
      next = false;
      continue;
    }
    const auto eq = a.find('=');
    if (eq != std::string::npos && keyLike(std::string_view(a).substr(0, eq))) {
      out.push_back(a.substr(0, eq + 1) + kMasked);
      continue;
    }
    next = a.find_first_not_of('-') != std::string::npos && keyLike(a);
    out.push_back(a);
  }
  return out;
}

std::vector<std::string> MaskEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  // Without "=", find gives npos and the whole entry is kept as the name.
  for (const auto& e : env) out.push_back(e.substr(0, e.find('=')) + "=" + kMasked);
  return out;
}

std::string Bounded(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Never cut a character in two.
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  // The note comes on top of the limit: "abc€" (6 bytes) with limit 4 steps back to 3 and gives
  // "abc... (3 more bytes)".
  return text.substr(0, limit) + "... (" + std::to_string(text.size() - limit) + " more bytes)";
}

}  // namespace logger
