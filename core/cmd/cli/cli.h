#pragma once
// The client verbs of the control channel.

#include <optional>
#include <string>

#include "core/cmd/command.h"
#include "support/error.h"

namespace cli {

/// Registers `cli` and its verbs under the root command.
void Register(cmd::Command& root);

/// The service name an operator means: `given` itself, or the one program
/// in the data folder whose label it is; an error when several have it.
support::Result<std::string> ServiceName(const std::string& given);
/// Sends one request; the reply's Content, or nullopt after printing why
/// the exchange failed.
std::optional<std::string> Send(const std::string& tp, const std::string& content);
/// Sends a request and prints the text its reply carries.
void PrintReply(const std::string& tp, const std::string& content);
/// Asks for the status and prints the table (the wide one: WideStatusTable).
void PrintStatus(bool wide = false);
/// Prints the last `lines` lines of the log of service `name`, read from its
/// file, then with `follow` what is written to it until interrupted.
void PrintLogs(const std::string& name, int lines, bool follow);
/// Asks for the status and prints it in Prometheus' text format (Metrics).
void PrintMetrics();
/// Asks for the status and prints the reply's list as one JSON line (`[]`
/// when there are no workers); a failed exchange prints its one line instead.
void PrintStatusJson();

}  // namespace cli
