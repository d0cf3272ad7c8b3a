#include "core/pkg/types/config.h"

#include "support/platform/paths.h"

namespace types {

support::Result<Config> LoadConfig(const std::string& path) {
  auto def = definition::Load(path);
  if (!def) return std::unexpected(def.error());
  // The walk hands over paths with the OS's separator (a backslash on Windows).
  return Config{.Name = platform::BaseOf(path), .Def = std::move(*def)};
}

support::Status WriteConfig(const std::string& path, const definition::Definition& def) {
  return definition::Save(path, def);
}

}  // namespace types
