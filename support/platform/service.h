#pragma once
// The OS service that runs core's host: register, remove, start, stop, query,
// and run as the service (or in the foreground from a console).

#include <functional>
#include <string>
#include <vector>

#include "support/error.h"

namespace platform::service {

/// What the OS service manager reports about the service.
enum class State { NotInstalled = 0, Running = 1, Stopped = 2 };

/// The service as registered: its name, program and arguments.
struct Definition {
  std::string name;
  std::string program;            // absolute path of the executable
  std::vector<std::string> args;  // "--base-path", the base path, then up to two more
};

/// Registers the service, started automatically at boot. "service %s already exists".
support::Status Register(const Definition& def);
/// Removes the service. "service %s is not installed".
support::Status Remove(const std::string& name);
/// Asks the service manager to start the service.
support::Status Start(const std::string& name);
/// Asks the service to stop and waits until it has.
support::Status StopAndWait(const std::string& name);
/// The service's state; NotInstalled when the manager does not know it.
support::Result<State> Query(const std::string& name);

/// The host's two halves, called by Run.
struct Program {
  std::function<void()> start;  // returns at once; the host runs in its own task
  std::function<void()> stop;   // returns once everything has stopped
};

/// Runs the host: as the service when the service manager started this
/// process, otherwise in the foreground until the console interrupt (or a
/// termination request), then stop.
support::Status Run(const std::string& name, const Program& program);

}  // namespace platform::service
