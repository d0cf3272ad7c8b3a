#pragma once
// The heap's free memory handed back to the OS. After a burst of large
// buffers is freed, the allocator keeps the pages for later use, and the
// process looks as large as it was at the burst's height.

namespace platform {

/// Gives back to the OS what the heap holds free; a walk of the heap, so for
/// after a large amount was released, not after every free.
void ReturnFreeMemory();

}  // namespace platform
