#pragma once
// The console a program runs in.

namespace platform {

/// Writing to a closed standard output fails instead of ending the process.
void IgnoreBrokenPipe();

}  // namespace platform
