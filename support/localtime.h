#pragma once
// Local time with milliseconds, the one way every log and old-file name writes it.

#include <chrono>
#include <string>

namespace support {

/// "2025-03-01 14:05:09.042" with `between` ' ' and `timeSep` ':';
/// "2025-03-01T14-05-09.042" with 'T' and '-'.
std::string LocalMillis(std::chrono::system_clock::time_point when, char between, char timeSep);

}  // namespace support
