#pragma once
// Secrets come from the OS's secure random source, never from a seeded generator.

#include <cstddef>
#include <string>

#include "support/error.h"

namespace platform {

/// n bytes from the OS's secure random source.
support::Result<std::string> SecureRandom(std::size_t n);

/// A random token: 2n lower-case hex digits from n secure random bytes.
support::Result<std::string> RandomToken(std::size_t n);

}  // namespace platform
