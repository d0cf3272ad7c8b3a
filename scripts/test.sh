#!/usr/bin/env bash
# Sets up, builds and runs every test, Linux and Windows under Wine; each
# run ends with CTest's summary line.
#
# The order keeps both cores busy. The Windows libraries build at the lowest
# priority beside the Linux build; the container root of the real-systemd
# tests is made at the lowest priority beside the Windows build; then the Linux tests and the Wine
# tests, which mostly wait on real child programs, run side by side. The
# Windows build's output goes to build/windows-build.log, the Wine tests'
# to build/windows-test.log, shown once the Linux tests are done.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

mkdir -p build
windows_log=build/windows-build.log
wine_log=build/windows-test.log
root_log=build/container-root.log
: >"$windows_log"

(nice -n 19 scripts/windows-deps.sh >>"$windows_log" 2>&1) &
deps_pid=$!
scripts/build.sh
# The Debian packages, which the tests install in a real systemd.
scripts/package.sh --linux
# From here the Windows libraries are on the way to everything else.
descendants() {
  local p
  for p in $(ps -o pid= --ppid "$1"); do
    echo "$p"
    descendants "$p"
  done
}
renice -n 0 -p "$deps_pid" $(descendants "$deps_pid") >/dev/null 2>&1 || true

# The real-systemd tests' root, as they would make it on first use; a failure
# here is theirs to report.
root_pid=
cache=$(sed -n 's/^TARNIK_CONTAINER_CACHE:PATH=//p' build/linux/CMakeCache.txt)
if [ -n "$cache" ] && [ "$(id -u)" = 0 ] && command -v systemd-nspawn >/dev/null; then
  programs=()
  for p in core tarnik-fixture tarnik-web; do
    [ -e "build/linux/bin/$p" ] && programs+=("build/linux/bin/$p")
  done
  (nice -n 19 sh tests/systemd/root.sh "$cache" "${programs[@]}" >"$root_log" 2>&1 || true) &
  root_pid=$!
fi

# The Windows build takes the pages and tarnik-pack from the Linux build; its
# zip is tested under Wine.
windows_ok=1
if ! wait "$deps_pid" || ! { scripts/test-windows.sh --build-only && scripts/package.sh --windows; } >>"$windows_log" 2>&1; then
  echo "test: the Windows build failed; the end of $windows_log:" >&2
  tail -n 40 "$windows_log" >&2
  windows_ok=0
fi
[ -n "$root_pid" ] && wait "$root_pid"

status=0
wine_pid=
if [ $windows_ok = 1 ]; then
  scripts/test-windows.sh --private-net --no-build >"$wine_log" 2>&1 &
  wine_pid=$!
  echo "test: the Wine tests run beside the Linux tests; their output follows them (and is in $wine_log)"
else
  status=1
fi

ctest --preset linux -j4 "$@" || status=$?

if [ -n "$wine_pid" ]; then
  wine_rc=0
  wait "$wine_pid" || wine_rc=$?
  echo
  echo "test: the Wine tests:"
  cat "$wine_log"
  [ $wine_rc = 0 ] || status=$wine_rc
fi
exit $status
