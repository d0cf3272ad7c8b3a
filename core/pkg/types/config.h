#pragma once
// The supervisor's view of a process definition: the file's six values plus
// the name the supervisor knows it by.

#include <string>
#include <vector>

#include "support/error.h"

namespace types {

/// One process definition. Name is never written; it is the file name of the
/// definition, extension included ("abc.yaml").
struct Config {
  std::string Name;
  std::string Dir;
  std::string Binary;
  std::vector<std::string> Env;
  std::vector<std::string> Args;
  std::string LogFile;
  bool Enable = false;
};

/// Reads the definition at path and names it after the path's last element.
/// Errors: the system's ("open <path>: No such file or directory") or the
/// YAML reader's.
support::Result<Config> LoadConfig(const std::string& path);

/// Writes a definition to path (mode 0644), replacing the whole file. The
/// folder must exist; name is not written.
support::Status WriteConfig(const std::string& path, const std::string& name, const std::string& dir,
                            const std::string& binary, const std::vector<std::string>& env,
                            const std::vector<std::string>& args, const std::string& logFile, bool enable);

}  // namespace types
