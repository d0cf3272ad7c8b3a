#!/usr/bin/env bash
# Sets up, builds and runs the manager's backend: tarnik-web in build/linux/run
# (its data under data/), with the extracted core running its host in the
# foreground beside it. Prints the address to open; Ctrl-C ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
bin=$PWD/build/linux/bin
run=$PWD/build/linux/run
mkdir -p "$run"
cd "$run"

"$bin/tarnik-web" "$@" &
web=$!
host=
stop() {
  [ -n "$host" ] && kill -INT "$host" 2>/dev/null && wait "$host" 2>/dev/null
  kill -INT "$web" 2>/dev/null && wait "$web" 2>/dev/null
  exit 0
}
trap stop INT TERM
# tarnik-web extracts core on its first start; core's host then serves the entries.
for _ in $(seq 100); do [ -x data/core/core ] && break; sleep 0.1; done
data/core/core > data/core-host.out 2>&1 &
host=$!
echo "core host running (pid $host), its output in $run/data/core-host.out"
echo "open the address above (the bound operations: see README.md); Ctrl-C ends both"
wait "$web"
