#!/usr/bin/env bash
# The window: time from starting the manager to the first AppConfig its page
# gets answered, under a virtual display. tarnik-gui-smoke runs the same
# start-up and window as tarnik-gui and prints when the answer reached the
# page; it then quits through the page. First start (empty folder: payloads
# extracted, database created) and warm starts (same folder again).
# Target: under 1.5 s. Run after scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/linux/bin
runs=${RUNS:-10}
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=$display

one() {
  local t0 at
  t0=$(date +%s%N)
  at=$(cd "$work" && "$bin/tarnik-gui-smoke" "$work/shot.png" | sed -n 's/^answered AppConfig at //p')
  echo $(( (at - t0) / 1000000 ))
}

sleep 1
echo "first start: $(one) ms"
times=()
# A pause between runs lets the last run's web processes finish exiting.
for _ in $(seq "$runs"); do sleep 1; times+=("$(one)"); done
printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" '
  { v[NR] = $1 } END { printf "warm starts (%d): min %d ms, median %d ms, max %d ms\n", n, v[1], v[int((n + 1) / 2)], v[n] }'
