#pragma once
// Whether a running program serves: looks (a connect, a GET or a command)
// bounded by the check's timeout, made on one loop of their own that serves
// every program's checks on one thread, started with the first check. A look
// never waits: it is a step of that loop, so a thousand programs' checks
// cost no thread each and no hand-off between the workers' threads.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/definition/check.h"
#include "support/error.h"

namespace worker::health {

/// Where a command check runs, as its program does.
struct Place {
  std::string dir;
  std::vector<std::string> env;
};

/// The checks of one run of a program.
class Watch {
 public:
  virtual ~Watch() = default;
  /// No more looks; one under way is ended. Any thread.
  virtual void Stop() = 0;
};

/// Checks on the checks' loop: the first after the grace, the next an
/// interval after each answer, until Stop. `seen` gets each answer, on that
/// loop's thread.
std::shared_ptr<Watch> Begin(const definition::HealthCheck& check, Place place,
                             std::function<void(const support::Status&)> seen);

}  // namespace worker::health
