#include <signal.h>

#include "support/platform/console.h"

namespace platform {

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
