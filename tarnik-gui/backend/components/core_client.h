#pragma once
// The two ways the manager reaches core: definition files in core's data
// folder, and runs of core with a verb whose printed text is judged.

#include <string>
#include <vector>

#include "support/definition/definition.h"
#include "support/error.h"

namespace components {

/// One process definition as the manager reads and writes it: the same record
/// core uses, without a name (core takes it from the file name).
using CoreConfig = definition::Definition;

// Places shared with core, all under the base path.
std::string CorePath();                               // data/core/core(.exe)
std::string CoreDir();                                // data/core
std::string DefinitionPath(const std::string& code);  // data/core/data/<code>.yaml
std::string OutputLogPath(const std::string& code);   // data/core/logs/<code>.log
std::string TunnelDir();                              // data/tarnik
std::string TunnelPath();                             // data/tarnik/tarnik(.exe)

/// The entry's definition.
support::Result<CoreConfig> LoadConfig(const std::string& code);
/// Writes the entry's definition whole (0600), making its folder (private) if it is missing.
support::Status SaveConfig(const std::string& code, const CoreConfig& def);

/// Runs core with `args` in its folder, window hidden, and waits: standard
/// output and error together, in the order written. A start failure or a
/// non-zero exit status is an error.
support::Result<std::string> RunCore(const std::vector<std::string>& args);

/// Whether core's printed text reports success.
bool Succeeded(const std::string& output);

/// An entry operation's result for `core cli <verb> <code>`: "1", what core
/// printed, or the error's text (logged).
std::string CliResult(const std::string& verb, const std::string& code);

/// The last `n` lines of an entry's output log; empty when unreadable.
std::string TailLog(const std::string& code, long long n);

}  // namespace components
