#include "support/platform/net.h"

#include <winsock2.h>

#include "support/platform/util-win32.h"

namespace platform {

// SO_REUSEADDR on Windows lets a second socket take a port in use; exclusive
// use makes a second host fail to listen, as on Linux.
support::Status PrepareListener(std::intptr_t socket) {
  BOOL one = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                   sizeof one) != 0) {
    return std::unexpected(win32::SystemError("setsockopt", "", static_cast<DWORD>(::WSAGetLastError())));
  }
  return {};
}

}  // namespace platform
