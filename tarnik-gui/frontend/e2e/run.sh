#!/bin/sh
# The browser tests as CTest runs them: vitest inside a mount and network
# namespace with the stand-in systemd. TARNIK_BIN_DIR names the built programs when the build
# is not at build/linux; extra arguments go to vitest (a file, -t NAME).
# TARNIK_E2E_WINE=1: the Windows build's programs, under Wine.
set -eu
# Folders named in the environment are taken from where we were started.
if [ -n "${TARNIK_BIN_DIR:-}" ]; then
  TARNIK_BIN_DIR=$(cd "$TARNIK_BIN_DIR" && pwd)
  export TARNIK_BIN_DIR
fi
if [ -n "${TARNIK_SCREENSHOT_DIR:-}" ]; then
  mkdir -p "$TARNIK_SCREENSHOT_DIR"
  TARNIK_SCREENSHOT_DIR=$(cd "$TARNIK_SCREENSHOT_DIR" && pwd)
  export TARNIK_SCREENSHOT_DIR
fi
cd "$(dirname "$0")/.."
if [ ! -x node_modules/.bin/vitest ]; then
  echo "e2e: node_modules is missing; run npm ci in $(pwd) first" >&2
  exit 1
fi
# Logs read better without colour codes.
[ -t 1 ] || export NO_COLOR=1
# The Windows build under Wine has Wine's own service manager.
if [ "${TARNIK_E2E_WINE:-}" = 1 ]; then
  exec node_modules/.bin/vitest run -c vitest.e2e.config.ts "$@"
fi
# A loopback of its own too, so the suites run side by side on the control port.
exec unshare --mount --propagation private sh ../../tests/own-net.sh \
  sh ../../tests/systemd-standin/run.sh node_modules/.bin/vitest run -c vitest.e2e.config.ts "$@"
