/*
 * Spells secure random bytes as hex text, handing on the source's error unchanged.
 */
#include "support/platform/random.h"

namespace platform {

support::Result<std::string> RandomToken(std::size_t n) {
  auto bytes = SecureRandom(n);
  if (!bytes) return std::unexpected(bytes.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : *bytes) {
    // High half first: byte 0x3f becomes "3f".
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

}  // namespace platform
