#!/usr/bin/env bash
# Sets up, builds and runs every test, Linux then Windows under Wine; each
# run ends with CTest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
status=0
# Most tests wait on real child programs rather than the CPU, so run several at once.
ctest --preset linux -j4 "$@" || status=$?
# Then the Windows build and its tests under Wine, in a network namespace of
# their own (both runs use the control port).
scripts/test-windows.sh --private-net || status=$?
exit $status
