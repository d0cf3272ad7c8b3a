/*
 * Turns an instant into local calendar text with three millisecond digits, the caller choosing
 * both separators.
 */
#include "support/localtime.h"

#include <cstdio>
#include <ctime>

namespace support {

std::string LocalMillis(std::chrono::system_clock::time_point when, char between, char timeSep) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int milli = static_cast<int>(ms % 1000);
  // Instants before 1970 still count their milliseconds forward.
  if (milli < 0) {
    // Division truncates toward zero: -1 ms first gives second 0 and milli -1, and the borrow
    // makes that second -1 and milli 999.
    milli += 1000;
    --secs;
  }
  std::tm local{};
  ::localtime_r(&secs, &local);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d%c%02d%c%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, between, local.tm_hour, timeSep, local.tm_min, timeSep, local.tm_sec, milli);
  return buf;
}

}  // namespace support
