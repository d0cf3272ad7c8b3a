#!/usr/bin/env bash
# Sets up, builds and runs every test, Linux then Windows under Wine; each
# run ends with CTest's summary line.
#
# The packages are built and tested with the rest. The Windows side is
# prepared beside the Linux one, at the lowest priority so
# the Linux build and tests keep the CPU they want: its libraries while Linux
# builds, its build while the Linux tests run (they mostly wait on real child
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

windows_step scripts/windows-deps.sh
scripts/build.sh
# The Debian packages, which the tests install in a real systemd.
scripts/package.sh --linux
status=0
# The Windows build takes the pages and tarnik-pack from the Linux build; its
# zip is tested under Wine.
windows_ok=1
windows_wait || windows_ok=0
[ $windows_ok = 1 ] && windows_step sh -c 'scripts/test-windows.sh --build-only && scripts/package.sh --windows'

ctest --preset linux -j4 "$@" || status=$?

if [ $windows_ok = 1 ] && windows_wait; then
  scripts/test-windows.sh --private-net --no-build || status=$?
else
  status=1
fi
exit $status
