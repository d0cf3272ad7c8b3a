#!/usr/bin/env bash
# core's workers beside the machine's floor for the same work (bench-floor:
# posix_spawn, waitpid, pipes, kill, in C with nothing of core), in one run,
# as ratios. Not part of the tests; build first with scripts/build.sh.
#
#   bench/floors.sh        restarts, capture, a fleet of FLEET programs (ROUNDS
#                          times each, taking turns), then a storm
#
# BIN (build/linux/bin), WORK (build/linux/bench-floors), ROUNDS (3), SECONDS_EACH (5), MIB (512),
# FLEET (2000) and STORM (500) override the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath -m "${BIN:-build/linux/bin}")
work=$(realpath -m "${WORK:-build/linux/bench-floors}")
secs=${SECONDS_EACH:-5} mib=${MIB:-512} fleet=${FLEET:-2000} storm=${STORM:-500}
rm -rf "$work" && mkdir -p "$work"
# Capture writes to memory where it can (a folder of its own under
# CAPTURE_DIR, /dev/shm): the disk's own pace, which varies by half from one
# run to the next here, is neither side's work.
cap=$(mktemp -d "${CAPTURE_DIR:-/dev/shm}/tarnik-floors.XXXXXX" 2>/dev/null || mktemp -d "$work/capture.XXXXXX")
trap 'rm -rf "$cap"' EXIT
ulimit -n "$(ulimit -Hn)"

# Each pair runs ROUNDS times (3), floor and core taking turns, and the table
# gives the medians: on a shared machine one run of either may be off by half.
rounds=${ROUNDS:-3}

# The value after "$2" in a line of the form "... $2 VALUE ms".
after() { sed -n "s/.*$2 \([0-9.]*\).*/\1/p" <<< "$1" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() { printf '%-34s %12s %12s %8s\n' "$@"; }
rate() { awk -v m="$mib" -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", m / (b - a) }'; }

declare -A got  # "KIND SIDE" -> the figures of every round
add() { got["$1"]+=" $2"; }

for ((r = 1; r <= rounds; r++)); do
  echo "== round $r of $rounds"
  mkdir -p "$work/restart-$r"
  floor=$("$bin/bench-floor" restart "$bin/bench-stamp" "$work/restart-$r/floor.log" "$secs")
  core=$("$bin/bench-restart" "$bin/bench-stamp" "$work/restart-$r" "$secs" | grep '^restart:')
  echo "restart ($secs s each; bench-stamp), floor: $floor"; echo "restart, core:  $core"
  for k in median p99; do add "$k floor" "$(after "$floor" "$k")"; add "$k core" "$(after "$core" "$k")"; done

  # Written data is synced first, so neither pays for the other's writeback.
  sync; t0=$EPOCHREALTIME; "$bin/bench-floor" produce "$mib" | cat > "$cap/cat.out"; t1=$EPOCHREALTIME
  pipe_rate=$(rate "$t0" "$t1"); rm -f "$cap/cat.out"; sync
  capture=$("$bin/bench-capture" - "$cap/logs/capture.log" "$mib" "$bin/bench-floor" produce "$mib")
  rm -rf "$cap/logs"
  echo "capture of $mib MiB from a producer that costs nothing, floor: producer | cat > file: $pipe_rate MiB/s"
  echo "capture, core:  $capture"
  add "capture floor" "$pipe_rate"; add "capture core" "$(sed -n 's/.*: \([0-9]*\) MiB\/s/\1/p' <<< "$capture")"

  ffloor=$("$bin/bench-floor" fleet "$fleet" "$bin/tarnik-fixture" forever)
  rm -rf "$work/fleet"
  fcore=$("$bin/bench-fleet" "$work/fleet" "$fleet" "$bin/tarnik-fixture" forever)
  echo "a fleet of $fleet programs (the fixture, forever), floor: $ffloor"; echo "fleet, core:  $fcore"
  for k in start stop; do add "$k floor" "$(after "$ffloor" "$k")"; add "$k core" "$(after "$fcore" "$k")"; done
done

echo "== a storm of $storm programs that exit 0, beside one that is stopped and started"
mkdir -p "$work/storm"
"$bin/bench-storm" "$bin/bench-stamp" /bin/sleep "$work/storm" "$storm" 10 100000

echo
echo "medians of $rounds rounds"
row "" floor core "core/floor"
line() {  # label, kind
  local f c
  # shellcheck disable=SC2086  # the figures are words
  f=$(median ${got["$2 floor"]}); c=$(median ${got["$2 core"]})
  row "$1" "$f" "$c" "$(ratio "$c" "$f")"
}
line "restart gap, median (ms)" median
line "restart gap, p99 (ms)" p99
line "capture (MiB/s)" capture
line "start of $fleet (ms)" start
line "stop of $fleet (ms)" stop
