#pragma once
// The supervisor's view of a process definition: the file's record plus the
// name the supervisor knows it by.

#include <string>

#include "support/definition/definition.h"
#include "support/error.h"

namespace types {

/// One loaded process definition. The name is never written; it is the file
/// name of the definition, extension included ("abc.yaml").
struct Config {
  std::string Name;
  definition::Definition Def;
};

/// Reads the definition at path and names it after the path's last element.
/// Errors: the system's ("open <path>: No such file or directory") or the
/// YAML reader's.
support::Result<Config> LoadConfig(const std::string& path);

/// Writes a definition to path (mode 0600), replacing the whole file. The
/// folder must exist.
support::Status WriteConfig(const std::string& path, const definition::Definition& def);

}  // namespace types
