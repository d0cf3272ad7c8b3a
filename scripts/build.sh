#!/usr/bin/env bash
# Configures and builds the linux preset into build/linux.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux
