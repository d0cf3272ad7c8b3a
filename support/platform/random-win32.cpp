/*
 * Fills a string with random bytes in a single call to the Windows CNG system generator.
 */
#include "support/platform/random.h"
#include "support/platform/util-win32.h"

#include <bcrypt.h>

namespace platform {

support::Result<std::string> SecureRandom(std::size_t n) {
  std::string out(n, '\0');
  NTSTATUS st = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // A negative NTSTATUS means failure; the cast prints it as an unsigned decimal.
  if (st < 0) return support::Fail("BCryptGenRandom: status " + std::to_string(static_cast<unsigned long>(st)));
  return out;
}

}  // namespace platform
