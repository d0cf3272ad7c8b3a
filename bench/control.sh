#!/usr/bin/env bash
# Control channel benchmarks: a whole `core cli ping`, and requests per second
# of ping and status with 1,000 registered running workers. Needs port 58425 free.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/linux/bin
base=$PWD/build/linux/bench-control
rm -rf "$base" && mkdir -p "$base/data"

"$bin/core" --base-path "$base" > /dev/null &
host=$!
trap 'kill -INT $host 2>/dev/null; wait $host 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$base/control.token" ] && "$bin/core" cli --base-path "$base" ping | grep -q success && break; sleep 0.1; done

echo "== whole core cli ping, 200 runs"
start=$(date +%s%N)
for _ in $(seq 200); do "$bin/core" cli --base-path "$base" ping > /dev/null; done
end=$(date +%s%N)
echo "mean $(( (end - start) / 200000 )) us per run"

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
