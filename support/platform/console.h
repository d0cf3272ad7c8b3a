#pragma once
// The console a program runs in, and the requests to end it.

namespace platform {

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
