#pragma once
// One look at whether a running program serves: a connect, a GET or a
// command, run on the worker's strand of the shared loop, bounded by the
// check's timeout. No thread is started and nothing waits on a pool thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/definition/check.h"
#include "support/error.h"
#include "support/platform/events.h"

namespace worker::health {

class Probe {
 public:
  virtual ~Probe() = default;
  /// Ends the look without an answer (the run it was for has ended). On the strand.
  virtual void Cancel() = 0;
};

/// Where a command check runs, as its program does.
struct Place {
  std::string dir;
  std::vector<std::string> env;
};

/// Starts one look; `done` comes once, on the strand, within the timeout,
/// unless Cancel comes first. Its error says what failed, e.g. "connect
/// 127.0.0.1:6000: Connection refused". Called on the strand.
std::shared_ptr<Probe> Look(const platform::events::Strand& strand, const definition::HealthCheck& check,
                            const Place& place, std::function<void(support::Status)> done);

}  // namespace worker::health
