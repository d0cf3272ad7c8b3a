#pragma once
// A definition's program run in the foreground of this process, as `try` and
// `cli new --try` do: its output echoed to the console, no service needed.

#include <string_view>

#include "core/pkg/worker/worker.h"

namespace cmd {

/// Runs cfg's program once (never restarted, whatever the definition says)
/// and returns when it has ended. A worker that cannot be made is printed
/// after `newFail`; a start that fails is printed as it is.
void RunForeground(worker::Config cfg, std::string_view newFail);

}  // namespace cmd
