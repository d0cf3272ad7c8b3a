#!/usr/bin/env bash
# Sets up, builds and runs the manager in build/linux/run (its data under
# data/): its window when a display is available, otherwise tarnik-web, whose
# address is printed to open in a browser on this machine. `--web` asks for
# tarnik-web with a display too: it opens the page in the desktop's browser
# itself (--open), so no token stands on the browser's command line. Other
# arguments go to tarnik-web. The window's quit or Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --build
scripts/build.sh
root=$PWD
bin=$root/build/linux/bin
run=$root/build/linux/run
mkdir -p "$run"
cd "$run"

web=
if [ "${1:-}" = --web ]; then
  web=1
  shift
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -n "$web" ]; then
  program=("$bin/tarnik-web" --open "$@")
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  program=("$bin/tarnik-gui")
else
  echo "no display: starting tarnik-web; open the address below in a browser on this machine"
  program=("$bin/tarnik-web" "$@")
fi

if [ -d /run/systemd/system ]; then
  exec "${program[@]}"
fi
# Without systemd the service panel could install nothing: the stand-in the
# tests use keeps the unit in a private mount namespace and runs the real
# core host, which it stops again when the manager ends.
echo "no systemd here: the service runs under the stand-in service manager (tests/systemd-standin) and ends with the manager"
exec sh "$root/tests/systemd-standin/run.sh" "${program[@]}"
