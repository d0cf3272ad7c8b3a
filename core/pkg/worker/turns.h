#pragma once
// Starts that programs ask for themselves (a clean end, the end of a pause)
// take turns on the shared loop: however many programs end at once, only a
// few of their starts wait on its threads at any time, so a stop, start or
// update of another worker waits for its own work, not for a storm's.

#include <functional>

#include "support/platform/events.h"

namespace worker {

/// Runs step on strand in its turn, after the starts queued before it. Each
/// turn is given back when its step returns.
void TakeTurn(const platform::events::Strand& strand, std::function<void()> step);

}  // namespace worker
