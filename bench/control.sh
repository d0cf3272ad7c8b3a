#!/usr/bin/env bash
# Control channel benchmarks: a whole `core cli ping`, and requests per second
# of ping and status with 1,000 registered running workers. Needs port 58425
# free and few sockets in TIME-WAIT (right after a test run, wait a minute:
# thousands of them slow every connect down).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/linux/bin
base=$PWD/build/linux/bench-control
rm -rf "$base" && mkdir -p "$base/data"

"$bin/core" --base-path "$base" > /dev/null &
host=$!
trap 'kill -INT $host 2>/dev/null; wait $host 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$base/control.token" ] && "$bin/core" cli --base-path "$base" ping | grep -q success && break; sleep 0.1; done

command -v hyperfine > /dev/null || apt-get install -y -qq hyperfine > /dev/null
echo "== whole core cli ping as a process (hyperfine, no shell), against core version"
hyperfine -N --warmup 20 --runs 300 "$bin/core cli --base-path $base ping" "$bin/core version" | grep -E 'Time|Range|core'

echo "== ping, empty registry"
"$bin/bench-control" "$base" ping 1 3
"$bin/bench-control" "$base" ping 50 3

echo "== 1,000 running workers"
for i in $(seq -w 1000); do
  printf 'binary: sleep\nargs:\n    - "1000"\nenable: true\n' > "$base/data/w$i.yaml"
done
kill -INT $host; wait $host || true
"$bin/core" --base-path "$base" > /dev/null &
host=$!
for _ in $(seq 200); do [ -f "$base/control.token" ] && "$bin/core" cli --base-path "$base" ping | grep -q success && break; sleep 0.1; done
sleep 3  # the enabled workers start in tasks of their own
echo "running: $("$bin/core" cli --base-path "$base" | grep -c '| running |')"
"$bin/bench-control" "$base" status 1 5
"$bin/bench-control" "$base" status 50 5
"$bin/bench-control" "$base" ping 50 3
echo "host resident memory with 1,000 workers: $(grep VmRSS /proc/$host/status)"
