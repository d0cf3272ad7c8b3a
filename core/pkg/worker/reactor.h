#pragma once
// The one event loop every worker shares: the pipes and the ends of all
// supervised programs are waited on together, and a small fixed pool of
// threads runs what follows (a start, a kill sequence, a log write), one
// strand per worker, so a worker's steps never overlap.

#include "support/platform/events.h"

namespace worker {

/// A new strand on the shared loop; the pool starts with the first one.
platform::events::Strand NewStrand();

/// Threads in the pool.
int PoolThreads();

}  // namespace worker
