#!/usr/bin/env bash
# The Windows build and its tests: builds the libraries (once), cross-builds
# the windows preset into build/windows, and runs its tests under Wine.
#
#   scripts/test-windows.sh [--private-net] [ctest options...]
#
# --private-net runs the tests in a network namespace of their own (root), so
# the control port 127.0.0.1:58425 never meets a Linux test run. Wine's
# services (and so the tunnel service) run inside the wineserver's namespace:
# that run uses a Wine prefix of its own (build/windows-wine) whose server
# starts inside the namespace and is ended with it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--private-net" ]; then
  shift
  scripts/windows-deps.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  export WINEPREFIX=$PWD/build/windows-wine
  # A server of this prefix left from an earlier run sits in another namespace;
  # it must be gone before the new one starts, or Wine's clients would reach it.
  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
  WINEPREFIX=$WINEPREFIX wineserver -w 2>/dev/null || true
  exec unshare -n -- bash -c 'ip link set lo up && TARNIK_NO_BUILD=1 "$0" "$@"; rc=$?; wineserver -k 2>/dev/null; exit $rc' \
    "$0" "$@"
fi

if [ -z "${TARNIK_NO_BUILD:-}" ]; then
  scripts/windows-deps.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows
fi

# The window test's stand-in browser opens a real window: a virtual display
# when there is none. Wine's programs keep it until the server ends here.
if [ -z "${DISPLAY:-}" ] && [ -z "${TARNIK_XVFB:-}" ]; then
  export TARNIK_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

# One wineserver for the whole run, so each test's Wine start is quick. Wine
# starts its own background services on first use; started here rather than
# under CTest, they do not hold CTest's output pipes open after the tests end.
export WINEDEBUG=${WINEDEBUG:--all}
# A server already running (from an earlier run) refuses a second one; that one serves.
# The server needs the prefix's folder: without it, it would not start here, and the
# first wine would start one that ends 3 s after its last client, under a later test.
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1
# A test program that crashes must fail at once with Wine's backtrace, not
# wait on the crash dialog (under the virtual display) until CTest's timeout.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
rc=0
ctest --preset windows "$@" || rc=$?
if [ -n "${TARNIK_XVFB:-}" ]; then
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
fi
exit $rc
