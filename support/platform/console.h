#pragma once
// The console a program runs in, and the requests to end it.

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace platform {

/// The program's arguments after its name, as UTF-8 text.
std::vector<std::string> Arguments(int argc, char** argv);

/// Standard output and error carry bytes exactly as written: no line-end
/// translation, and a console shows UTF-8 text as such.
void BinaryStdio();

/// Write all of `bytes` to standard output or error at once. Every writer of
/// the process shares one lock per stream, so the log's lines and a program's
/// echoed output never interleave within a write.
support::Status WriteStdout(std::string_view bytes);
support::Status WriteStderr(std::string_view bytes);

/// Where standard output goes.
enum class OutputKind { Terminal, Journal, Other };
/// A terminal, systemd's journal (JOURNAL_STREAM names standard output's
/// device and inode), or anything else (a pipe, a file).
OutputKind StdoutKind();

/// Writing to a closed standard output fails instead of ending the process.
void IgnoreBrokenPipe();

/// Call before starting any thread: from now on the console interrupt and
/// the termination request are only seen by WaitForStop.
void PrepareStopWait();
/// Blocks until the console interrupt, a termination request or RequestStop.
void WaitForStop();
/// Ends a WaitForStop from any thread.
void RequestStop();

}  // namespace platform
