// The pages compiled into the program: one ZIP archive of the built page
// folder, unpacked into memory on first use.
#include "tarnik-gui/shell/assets.h"

#include <map>
#include <string>

#include "tarnik-gui/binary/binary.h"

// From the assembler file cmake/payload.cmake generates.
extern "C" {
extern const unsigned char tarnik_payload_pages_start[];
extern const unsigned char tarnik_payload_pages_end[];
}

namespace shell {
namespace {

// The static is initialised once, even if several threads ask first together, and is never changed
// afterwards, so views into it stay good until the program exits.
const std::map<std::string, std::string>& assetFiles() {
  static const std::map<std::string, std::string> files = [] {
    auto all = binary::readZipAll({tarnik_payload_pages_start, tarnik_payload_pages_end});
    // An archive that cannot be read leaves an empty map: HavePages then says false and every
    // lookup fails.
    return all ? std::move(*all) : std::map<std::string, std::string>{};
  }();
  return files;
}

std::string_view typeOf(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
  };
  // Matching is by exact case, and the order is free: "a.woff2" does not end with ".woff".
  for (const auto& [ext, type] : types)
    if (name.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace

std::optional<Asset> FindAsset(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // "", "/" and "//" all reach here empty. Other names must match the archive's entry exactly, so
  // "/assets/x.js" is sought as "assets/x.js".
  if (path.empty()) path = "index.html";
  const auto& files = assetFiles();
  auto it = files.find(std::string(path));
  if (it == files.end()) return std::nullopt;
  return Asset{typeOf(it->first), it->second};
}

bool HavePages() { return !assetFiles().empty(); }

}  // namespace shell
