#pragma once
// The console a program runs in, and the requests to end it.

#include <string>
#include <vector>

namespace platform {

/// The program's arguments after its name, as UTF-8 text.
std::vector<std::string> Arguments(int argc, char** argv);

/// Standard output and error carry bytes exactly as written: no line-end
/// translation, and a console shows UTF-8 text as such.
void BinaryStdio();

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
