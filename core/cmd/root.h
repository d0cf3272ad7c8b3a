#pragma once
// core's command table.

#include <memory>
#include <string>
#include <vector>

#include "core/cmd/command.h"

namespace cmd {

/// The root command with every verb registered.
std::unique_ptr<Command> NewRoot();

/// Value of the persistent --base-path option.
const std::string& BasePathOption();

/// A verb that honours --base-path calls this first: a non-empty value
/// becomes the base path, made absolute against the current folder.
void ApplyBasePath();

/// One line on standard output, flushed so it never trails the programs' own output.
void Println(const std::string& line);

void RegisterInstall(Command& root);
void RegisterRestart(Command& root);
void RegisterStart(Command& root);
void RegisterStop(Command& root);
void RegisterTry(Command& root);
void RegisterUninstall(Command& root);
void RegisterVersion(Command& root);

/// The root command's action: the service host, as the OS service or in the foreground.
void RunHost(const std::vector<std::string>& positional);

}  // namespace cmd
