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
      if (errno == EINTR) continue;
      return std::unexpected(support::SystemError("getrandom", "", errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

support::Result<std::string> RandomToken(std::size_t n) {
  auto bytes = SecureRandom(n);
  if (!bytes) return std::unexpected(bytes.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : *bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

}  // namespace platform
