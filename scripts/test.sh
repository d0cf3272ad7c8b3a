#!/usr/bin/env bash
# Sets up, builds and runs every test, Linux then Windows under Wine; each
# run ends with CTest's summary line.
#
# The packages are built and tested with the rest. The Windows side is
# prepared beside the Linux one, at the lowest priority so the Linux build
# and tests keep the CPU they want: its libraries from the start, its build
# as soon as the Linux build is done (it takes the pages and tarnik-pack from
# there), while the Linux tests run; they mostly wait on real child programs.
# Its output goes to build/windows-build.log. What only the tests need is
# installed beside the Linux build too (build/setup-tests.log).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --build

mkdir -p build
setup_log=build/setup-tests.log
scripts/setup.sh --tests >"$setup_log" 2>&1 &
setup_pid=$!
windows_log=build/windows-build.log
linux_ready=build/.linux-ready
: >"$windows_log"
rm -f "$linux_ready"

# Held while Linux builds; the Windows side waits on it after its libraries.
# It is let go when this script ends too, so that side never waits for nothing.
exec 8>build/.linux-build.lock
flock 8
(
  nice -n 19 bash -c "scripts/windows-deps.sh && flock build/.linux-build.lock true && [ -e $linux_ready ] &&
    scripts/test-windows.sh --build-only && scripts/package.sh --windows" >>"$windows_log" 2>&1
) 8>&- &
windows_pid=$!

scripts/build.sh
# The Debian packages, which the tests install in a real systemd.
scripts/package.sh --linux
touch "$linux_ready"
flock -u 8
exec 8>&-

if ! wait "$setup_pid"; then
  echo "test: installing what the tests need failed; the end of $setup_log:" >&2
  tail -n 40 "$setup_log" >&2
  exit 1
fi

status=0
ctest --preset linux -j4 "$@" || status=$?

if wait "$windows_pid"; then
  scripts/test-windows.sh --private-net --no-build || status=$?
else
  echo "test: the Windows build failed; the end of $windows_log:" >&2
  tail -n 40 "$windows_log" >&2
  status=1
fi
exit $status
