#include <malloc.h>

#include "support/platform/memory.h"

namespace platform {

// The C runtime's heap gives its free blocks back to the system.
void ReturnFreeMemory() { ::_heapmin(); }

}  // namespace platform
