#!/usr/bin/env bash
# Sets up, builds and runs every test; ends with CTest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# Most tests wait on real child programs rather than the CPU, so run several at once.
ctest --preset linux -j4 "$@"
