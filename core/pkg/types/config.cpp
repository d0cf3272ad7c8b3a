#include "core/pkg/types/config.h"

#include "support/definition/definition.h"
#include "support/platform/paths.h"

namespace types {

support::Result<Config> LoadConfig(const std::string& path) {
  auto def = definition::Load(path);
  if (!def) return std::unexpected(def.error());
  return Config{
      // The walk hands over paths with the OS's separator (a backslash on Windows).
      .Name = platform::BaseOf(path),
      .Dir = std::move(def->dir),
      .Binary = std::move(def->binary),
      .Env = std::move(def->env),
      .Args = std::move(def->args),
      .LogFile = std::move(def->logFile),
      .Enable = def->enable,
  };
}

support::Status WriteConfig(const std::string& path, const std::string& /*name: not part of the file*/,
                            const std::string& dir, const std::string& binary, const std::vector<std::string>& env,
                            const std::vector<std::string>& args, const std::string& logFile, bool enable) {
  return definition::Save(path, {dir, binary, env, args, logFile, enable});
}

}  // namespace types
