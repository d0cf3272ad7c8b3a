// The parts of whole-file writes that are the same on every OS: the
// temporary file's name, and removing what a crash left of one.
#include "support/platform/fs.h"

#include <chrono>

#include "support/platform/file.h"
#include "support/platform/fs-shared.h"

namespace platform {
namespace detail {

namespace {
constexpr std::size_t kSuffixDigits = 12;

bool hexDigits(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }
}  // namespace

std::string TempPathFor(const std::string& path, std::string_view suffix) {
  std::size_t sep = path.find_last_of("\\/");
  std::string folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
  return folder + "." + (base.size() <= 200 ? base : std::string("tmp")) + "." + std::string(suffix);
}

bool IsTempName(std::string_view name) {
  // "." + a name of one character at least + "." + the suffix.
  if (name.size() < 3 + kSuffixDigits || !name.starts_with('.')) return false;
  const std::string_view suffix = name.substr(name.size() - kSuffixDigits);
  return name[name.size() - kSuffixDigits - 1] == '.' && hexDigits(suffix);
}

}  // namespace detail

std::size_t RemoveLeftoverTemps(const std::string& dir, std::chrono::seconds minAge) {
  auto entries = ListDir(dir);
  if (!entries) return 0;
  const auto cutoff = std::chrono::system_clock::now() - minAge;
  std::size_t removed = 0;
  for (const auto& e : *entries) {
    if (e.dir || !detail::IsTempName(e.name)) continue;
    const std::string path = dir + "/" + e.name;
    // A writer may be between writing and renaming it right now.
    if (auto st = Stat(path); !st || !st->exists || st->modified > cutoff) continue;
    if (RemoveFile(path)) ++removed;
  }
  return removed;
}

}  // namespace platform
