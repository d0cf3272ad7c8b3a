#pragma once
// The release-hook list: actions appended by the start-up steps, run once
// each, in order, by Release.

#include <functional>

namespace bootstrap {

void AddReleaseHook(std::function<void()> action);

/// Logs "exit, release" and runs every hook once; later calls do nothing.
void Release();

}  // namespace bootstrap
