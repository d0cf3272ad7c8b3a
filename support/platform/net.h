#pragma once
// Sockets: the one rule for a listening address that differs by OS.

#include <cstdint>

#include "support/error.h"

namespace platform {

/// Gives a listening socket (its native handle), before it is bound, the
/// address rule of this OS: its port is taken again at once after our own
/// restart, and is never shared with a second listener.
support::Status PrepareListener(std::intptr_t socket);

}  // namespace platform
