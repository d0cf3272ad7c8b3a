#pragma once
// The two ways the manager reaches core: definition files in core's data
// folder, and runs of core with a verb whose printed text is judged.

#include <chrono>
#include <cstddef>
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
/// Whether core will read the entry's definition: one it would refuse (larger
/// than a definition may be) is refused here, in the words core uses then.
support::Status DefinitionFits(const std::string& code, const CoreConfig& def);
/// Writes the entry's definition whole (0600), making its folder (private) if
/// it is missing; one that does not fit is not written.
support::Status SaveConfig(const std::string& code, const CoreConfig& def);

/// How long a `core cli` verb may run: core cli gives up by itself after 5 s
/// to connect and 30 s for a reply; this is the backstop for a host that
/// accepted the connection and then froze.
inline constexpr std::chrono::seconds kCliTimeLimit{40};
/// How long a service verb may run: a stop waits for the host's own (systemd
/// gives it 30 s, Windows its WaitToKillServiceTimeout) and a start may follow.
inline constexpr std::chrono::seconds kServiceTimeLimit{120};

/// Runs core with `args` in its folder, window hidden, and waits: standard
/// output and error together, in the order written. A start failure, a
/// non-zero exit status or a run past `limit` (core is then ended, with what
/// it started) is an error.
support::Result<std::string> RunCore(const std::vector<std::string>& args, std::chrono::seconds limit = kCliTimeLimit);

/// Whether core's printed text reports success.
bool Succeeded(const std::string& output);

/// An entry operation's result for `core cli <verb> <code>`: "1", what core
/// printed, or the error's text (logged).
std::string CliResult(const std::string& verb, const std::string& code);

/// The most one tail gives: the log viewer's own 1,000 lines, and 1 MiB of
/// them (the newest lines that fit, whole).
inline constexpr long long kMaxTailLines = 1000;
inline constexpr std::size_t kMaxTailBytes = 1 << 20;

/// The last `n` lines of an entry's output log (at most the bounds above),
/// read from its end; empty when unreadable, or when a line among them is
/// longer than 65,535 bytes.
std::string TailLog(const std::string& code, long long n);

}  // namespace components
