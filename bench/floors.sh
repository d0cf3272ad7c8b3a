#!/usr/bin/env bash
# core's workers beside the machine's floor for the same work (bench-floor:
# posix_spawn, waitpid, pipes, kill, in C with nothing of core), in one run,
# as ratios. Not part of the tests; build first with scripts/build.sh.
#
#   bench/floors.sh        restarts, capture, a fleet of FLEET programs, a storm
#
# BIN (build/linux/bin), WORK (build/linux/bench-floors), SECONDS_EACH (5), MIB (512),
# FLEET (2000) and STORM (500) override the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath -m "${BIN:-build/linux/bin}")
work=$(realpath -m "${WORK:-build/linux/bench-floors}")
secs=${SECONDS_EACH:-5} mib=${MIB:-512} fleet=${FLEET:-2000} storm=${STORM:-500}
rm -rf "$work" && mkdir -p "$work"
ulimit -n "$(ulimit -Hn)"

# The value after "$2" in a line of the form "... $2 VALUE ms".
after() { sed -n "s/.*$2 \([0-9.]*\).*/\1/p" <<< "$1" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf '%-34s %12s %12s %8s\n' "$@"; }

echo "== restart after exit status 0 ($secs s each; bench-stamp)"
floor=$("$bin/bench-floor" restart "$bin/bench-stamp" "$work/floor-restart.log" "$secs")
core=$("$bin/bench-restart" "$bin/bench-stamp" "$work" "$secs")
echo "floor: $floor"; echo "core:  $core"

echo "== capture of $mib MiB from a producer that costs nothing"
rate() { awk -v m="$mib" -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", m / (b - a) }'; }
t0=$EPOCHREALTIME; "$bin/bench-floor" produce "$mib" | cat > "$work/cat.out"; t1=$EPOCHREALTIME
pipe_rate=$(rate "$t0" "$t1"); rm -f "$work/cat.out"
capture=$("$bin/bench-capture" - "$work/logs/capture.log" "$mib" "$bin/bench-floor" produce "$mib")
core_rate=$(sed -n 's/.*: \([0-9]*\) MiB\/s/\1/p' <<< "$capture")
echo "floor: producer | cat > file: $pipe_rate MiB/s"; echo "core:  $capture"
rm -rf "$work/logs"

echo "== a fleet of $fleet programs (the fixture, forever)"
ffloor=$("$bin/bench-floor" fleet "$fleet" "$bin/tarnik-fixture" forever)
fcore=$("$bin/bench-fleet" "$work/fleet" "$fleet" "$bin/tarnik-fixture" forever)
echo "floor: $ffloor"; echo "core:  $fcore"

echo "== a storm of $storm programs that exit 0, beside one that is stopped and started"
mkdir -p "$work/storm"
"$bin/bench-storm" "$bin/bench-stamp" /bin/sleep "$work/storm" "$storm" 10 100000

echo
row "" floor core "core/floor"
row "restart gap, median (ms)" "$(after "$floor" median)" "$(after "$core" median)" \
  "$(ratio "$(after "$core" median)" "$(after "$floor" median)")"
row "restart gap, p99 (ms)" "$(after "$floor" p99)" "$(after "$core" p99)" \
  "$(ratio "$(after "$core" p99)" "$(after "$floor" p99)")"
row "capture (MiB/s)" "$pipe_rate" "$core_rate" "$(ratio "$core_rate" "$pipe_rate")"
row "start of $fleet (ms)" "$(after "$ffloor" start)" "$(after "$fcore" start)" \
  "$(ratio "$(after "$fcore" start)" "$(after "$ffloor" start)")"
row "stop of $fleet (ms)" "$(after "$ffloor" stop)" "$(after "$fcore" stop)" \
  "$(ratio "$(after "$fcore" stop)" "$(after "$ffloor" stop)")"
