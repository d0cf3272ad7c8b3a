#!/usr/bin/env bash
# The Windows build and its tests: builds the libraries (once), cross-builds
# the windows preset into build/windows, and runs its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

# One wineserver for the whole run, so each test's Wine start is quick. Wine
# starts its own background services on first use; started here rather than
# under CTest, they do not hold CTest's output pipes open after the tests end.
export WINEDEBUG=${WINEDEBUG:--all}
# A server already running (from an earlier run) refuses a second one; that one serves.
wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1
ctest --preset windows "$@"
