#pragma once
// The two line formats of the Process log.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/logger/logger.h"

namespace logger {

/// One entry, ready to be laid out.
struct Entry {
  Level level;
  std::string time;      // FormatTime of when it was made
  std::string location;  // "<full source path>:<line>"
  std::string_view func;
  std::string_view msg;
  const std::vector<Field>& fields;
};

/// Local time as "2025-03-01 14:05:09.042".
std::string FormatTime(std::chrono::system_clock::time_point when);

/// {"level":"INFO","time":...,"line":...,"func":...,"msg":..., fields...} and a line feed.
std::string EncodeJson(const Entry& entry);

/// time, level (coloured when `colour`), location, function, message and, when
/// there are fields, a JSON object with a blank after every colon and comma;
/// tab separated, one line; with `priority` first the journal's "<N>".
std::string EncodeConsole(const Entry& entry, bool colour = true, bool priority = false);

}  // namespace logger
