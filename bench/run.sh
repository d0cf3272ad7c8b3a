#!/usr/bin/env bash
# Runs the three benchmarks against build/linux (build it first with scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/linux/bin
work=build/linux/bench-work
rm -rf "$work" && mkdir -p "$work"
mib=${MIB:-1024}

echo "== (a) output capture of $mib MiB"
"$bin/tarnik-fixture" "write-mb:$mib" > "$work/source"
sync
start=$(date +%s.%N); cat "$work/source" > "$work/cat-copy"; end=$(date +%s.%N)
echo "cat file > file: $(awk "BEGIN { printf \"%.0f\", $mib / ($end - $start) }") MiB/s"
rm -f "$work/cat-copy"
start=$(date +%s.%N); "$bin/tarnik-fixture" "write-mb:$mib" | cat > "$work/cat-pipe"; end=$(date +%s.%N)
echo "fixture | cat > file: $(awk "BEGIN { printf \"%.0f\", $mib / ($end - $start) }") MiB/s"
rm -f "$work/cat-pipe" "$work/source"
"$bin/bench-capture" "$bin/tarnik-fixture" "$work/logs/capture.log" "$mib"
rm -rf "$work/logs"

echo "== (b) restart latency after exit status 0"
echo "a static program (the supervisor's own share):"
"$bin/bench-restart" "$bin/bench-stamp" "$work" 5
echo "the C++ test fixture (includes loading its shared libraries):"
"$bin/bench-restart" "$bin/tarnik-fixture" "$work" 5 now now

echo "== (c) resident memory of core try supervising one sleep"
cat > "$work/sleep.yaml" <<YAML
binary: sleep
args:
    - "1000"
YAML
cp "$bin/core" "$work/core"
"$work/core" try --cfg "$work/sleep.yaml" > /dev/null &
pid=$!
sleep 3
grep -E 'VmRSS|VmHWM' "/proc/$pid/status"
kill -INT "$pid"; wait "$pid" 2>/dev/null || true
pkill -f "sleep 1000" || true
