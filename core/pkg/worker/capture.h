#pragma once
// The output capture of one run of a program.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/platform/events.h"
#include "support/platform/process.h"

namespace worker {

/// Copies the program's standard output and error, chunk by chunk and
/// unchanged, to the console (when `console`) and then to `logFile` (when
/// not empty), as the pipes become readable on the worker's strand. `done`
/// is called there once both streams have ended and the log file is closed.
void Capture(const platform::events::Strand& strand, const std::shared_ptr<platform::OutputPipe>& out,
             const std::shared_ptr<platform::OutputPipe>& err, const std::string& logFile, bool console,
             std::function<void()> done);

/// The same capture for a caller that waits: returns when both streams have
/// ended; closes the log file, then the error pipe, then the output pipe.
void loggerHandler(std::shared_ptr<platform::OutputPipe> out, std::shared_ptr<platform::OutputPipe> err,
                   const std::string& logFile, bool console);

/// Largest size of a program's log file before it rotates (100 MB; tests
/// use less).
void SetLogFileMaxBytes(std::int64_t maxBytes);

}  // namespace worker
