#!/usr/bin/env bash
# Sets up, builds and runs every test, Linux then Windows under Wine; each
# run ends with CTest's summary line.
#
# The packages are built and tested with the rest. The Windows side is
# prepared beside the Linux one, at the lowest priority so the Linux build and
# tests keep the CPU they want: its libraries from the start, its build once
# the Linux build has made what it takes from it (tarnik-pack and the pages),
# while Linux builds and its tests run (they mostly wait on real child
# programs). Its output goes to build/windows-build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

mkdir -p build
windows_log=build/windows-build.log
: >"$windows_log"
# Runs a step of the Windows side in the background at the lowest priority.
windows_step() {
  (nice -n 19 "$@" >>"$windows_log" 2>&1) &
  windows_pid=$!
}
# Waits for it; on failure shows the end of its log.
windows_wait() {
  wait "$windows_pid" && return 0
  echo "test: the Windows build failed; the end of $windows_log:" >&2
  tail -n 40 "$windows_log" >&2
  return 1
}

# The Windows libraries at once; its build and zip (which the Wine tests
# unpack) once the Linux build has made what it takes (the flag file), or
# never if this script ends first.
ready=build/.linux-for-windows
stop=build/.no-windows
rm -f "$ready" "$stop"
trap 'touch "$stop"' EXIT
windows_step sh -c "scripts/windows-deps.sh &&
  until [ -e $ready ]; do [ -e $stop ] && exit 1; sleep 1; done &&
  scripts/test-windows.sh --build-only && scripts/package.sh --windows"
cmake --preset linux >/dev/null
cmake --build --preset linux --target tarnik-pack tarnik_pages
touch "$ready"
scripts/build.sh
# The Debian packages, which the tests install in a real systemd.
scripts/package.sh --linux
status=0
ctest --preset linux -j4 "$@" || status=$?

if windows_wait; then
  scripts/test-windows.sh --private-net --no-build || status=$?
else
  status=1
fi
exit $status
