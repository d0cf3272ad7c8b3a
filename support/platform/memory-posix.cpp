#include <malloc.h>

#include "support/platform/memory.h"

namespace platform {

// glibc returns free pages from the middle of every arena too, not only the top.
void ReturnFreeMemory() { ::malloc_trim(0); }

}  // namespace platform
