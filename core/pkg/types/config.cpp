#include "core/pkg/types/config.h"

#include "support/definition/definition.h"

namespace types {

support::Result<Config> LoadConfig(const std::string& path) {
  auto def = definition::Load(path);
  if (!def) return std::unexpected(def.error());
  std::size_t slash = path.rfind('/');
  return Config{
      .Name = slash == std::string::npos ? path : path.substr(slash + 1),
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
