#!/usr/bin/env bash
# The Windows build and its tests: builds the libraries (once), cross-builds
# the windows preset into build/windows, and runs its tests under Wine.
#
#   scripts/test-windows.sh [--private-net] [--build-only | --no-build] [ctest options...]
#
# --private-net runs the tests in Wine lanes (root): network namespaces with a
# Wine prefix and server each (build/windows-wine/N), three tests at a time
# (TARNIK_WINE_LANES_COUNT), one per lane, so the control port 127.0.0.1:58425
# never meets a Linux test run or another lane. Wine's services (and so the
# tunnel service) run inside their wineserver's namespace, hence a server per
# lane. Two of the three at most are browser suites: more starve each other
# on two cores. Without it, the tests run one at a time in the caller's Wine
# prefix.
# --build-only stops after the build; --no-build runs the tests of the build there is.
set -euo pipefail
cd "$(dirname "$0")/.."

private_net=0 build=1 tests=1
while [ $# -gt 0 ]; do
  case $1 in
    --private-net) private_net=1 ;;
    --build-only) tests=0 ;;
    --no-build) build=0 ;;
    *) break ;;
  esac
  shift
done

if [ -z "${TARNIK_NO_BUILD:-}" ] && [ $build = 1 ]; then
  scripts/windows-deps.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows
fi
# What runs the tests below (again, in a namespace or a virtual display) builds nothing.
export TARNIK_NO_BUILD=1
[ $tests = 1 ] || exit 0

# The window test's stand-in browser opens a real window: a virtual display
# when there is none. Wine's programs keep it until their server ends.
if [ -z "${DISPLAY:-}" ] && [ -z "${TARNIK_XVFB:-}" ]; then
  export TARNIK_XVFB=1
  args=("$@")
  [ $private_net = 1 ] && args=(--private-net "$@")
  # Its own range of display numbers: a Linux test's virtual display starts at 99.
  exec xvfb-run -a -n 200 -s "-screen 0 1280x1024x24" "$0" "${args[@]}"
fi

export WINEDEBUG=${WINEDEBUG:--all}

# Starts the wineserver of WINEPREFIX and Wine's background services, here
# rather than under CTest, so they do not hold CTest's output pipes open after
# the tests end; one server for the whole run keeps each test's Wine start quick.
start_wine() {
  # The server needs the prefix's folder: without it, it would not start here, and the
  # first wine would start one that ends 3 s after its last client, under a later test.
  mkdir -p "$WINEPREFIX"
  wineserver -p 2>/dev/null || true
  wine cmd /c exit >/dev/null 2>&1
  # A test program that crashes must fail at once with Wine's backtrace, not
  # wait on the crash dialog (under the virtual display) until CTest's timeout.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # Shortcuts the installer test makes stay in the prefix: Wine would add them
  # to the desktop menus of the machine running the tests.
  wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d '' /f >/dev/null 2>&1
}
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

if [ $private_net = 1 ]; then
  # Wine lanes: each a network namespace with a prefix and server of its own
  # (build/windows-wine/N), so two tests on the control port or the service
  # manager run at once, one in each lane (tests/wine-lane.sh).
  lanes=${TARNIK_WINE_LANES_COUNT:-3}
  export TARNIK_WINE_LANES=$PWD/build/windows-wine
  mkdir -p "$TARNIK_WINE_LANES"
  spec=$TARNIK_WINE_LANES/lanes.json
  slots=
  for ((i = 0; i < lanes; i++)); do
    slots+="${slots:+,}{\"id\":\"$i\",\"slots\":1}"
    # A server of a lane's prefix left from an earlier run sits in another
    # namespace; it must be gone before the new one starts.
    WINEPREFIX=$TARNIK_WINE_LANES/$i stop_wine
    ip netns delete "tarnik-wine-$i" 2>/dev/null || true
    ip netns add "tarnik-wine-$i"
    ip -n "tarnik-wine-$i" link set lo up
  done
  printf '{"version":{"major":1,"minor":0},"local":[{"lanes":[%s],"browsers":[{"id":"0","slots":2}]}]}\n' \
    "$slots" >"$spec"
  # The first lane's prefix is made once; the others start as copies of it,
  # which is much quicker than Wine making each.
  in_lane() { nsenter --net="/run/netns/tarnik-wine-$1" -- env WINEPREFIX="$TARNIK_WINE_LANES/$1" "${@:2}"; }
  if [ ! -e "$TARNIK_WINE_LANES/0/system.reg" ]; then
    (in_lane 0 bash -c "$(declare -f start_wine stop_wine); start_wine; stop_wine")
  fi
  for ((i = 1; i < lanes; i++)); do
    [ -e "$TARNIK_WINE_LANES/$i/system.reg" ] || cp -a "$TARNIK_WINE_LANES/0" "$TARNIK_WINE_LANES/$i"
  done
  for ((i = 0; i < lanes; i++)); do
    in_lane $i bash -c "$(declare -f start_wine); start_wine"
  done
  rc=0
  ctest --preset windows -j"$lanes" --resource-spec-file "$spec" "$@" || rc=$?
  for ((i = 0; i < lanes; i++)); do
    in_lane $i bash -c "$(declare -f stop_wine); stop_wine"
    ip netns delete "tarnik-wine-$i" 2>/dev/null || true
  done
  exit $rc
fi

export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
start_wine
rc=0
ctest --preset windows "$@" || rc=$?
if [ -n "${TARNIK_XVFB:-}" ]; then
  stop_wine
fi
exit $rc
