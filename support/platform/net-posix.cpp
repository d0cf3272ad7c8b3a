#include "support/platform/net.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform {

// Connections of the last run lingering in TIME_WAIT must not keep a
// restarted host from its port; a port in use by a listener still refuses.
support::Status PrepareListener(std::intptr_t socket) {
  int one = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return std::unexpected(support::SystemError("setsockopt", "", errno));
  }
  return {};
}

}  // namespace platform
