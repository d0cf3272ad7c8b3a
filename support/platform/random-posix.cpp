/*
 * Fills a string from the kernel's random source, asking again until all n bytes have arrived.
 */
#include <sys/random.h>

#include <cerrno>

#include "support/platform/random.h"

namespace platform {

support::Result<std::string> SecureRandom(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      // A signal interrupted the call before it delivered anything; got still holds.
      if (errno == EINTR) continue;
      return std::unexpected(support::SystemError("getrandom", "", errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace platform
