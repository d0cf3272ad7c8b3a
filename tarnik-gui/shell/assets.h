#pragma once
// The pages compiled into the program, as every shell serves them.

#include <optional>
#include <string_view>

namespace shell {

struct Asset {
  std::string_view type;  // Content-Type
  std::string_view data;
};

/// The compiled page file at `path` ("/index.html", "/assets/x.js"); nullopt when absent.
std::optional<Asset> FindAsset(std::string_view path);

/// Whether pages were compiled in at all.
bool HavePages();

}  // namespace shell
