#!/usr/bin/env bash
# core alone at growing numbers of workers, started as a user starts it: a
# soft limit of 1,024 descriptors (the hard limit as it is) and, where the
# pids controller is there, inside a cgroup with the task limit systemd gives
# a unit by default. Each size runs in a network namespace of its own. Needs
# root. Not part of the tests.
#
#   bench/scale.sh                 sizes 1 500 1000 2000, one table
#
# BIN (build/linux/bin) holds core and tarnik-fixture; WORK (build/linux/bench-scale)
# the runs' folders. SIZES, TASKS (4915: 15 % of the default pid_max) and STATUS_RUNS
# override the run.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
export BIN=$(realpath -m "${BIN:-build/linux/bin}")
export WORK=$(realpath -m "${WORK:-build/linux/bench-scale}")
export TASKS=${TASKS:-4915} STATUS_RUNS=${STATUS_RUNS:-5}
sizes=(${SIZES:-1 500 1000 2000})
pids_root=/sys/fs/cgroup/pids
[ -d "$pids_root" ] || pids_root=/sys/fs/cgroup/unified

now_us() { echo "${EPOCHREALTIME/./}"; }
running() { pgrep -c -f "^$dir/prog/tarnik-fixture( |\$)" || true; }
field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

wait_running() {
  local want=$1 until=$(( $(now_us) + $2 * 1000000 ))
  while [ "$(running)" != "$want" ]; do
    (( $(now_us) > until )) && { echo "  $(running) of $want programs after $2 s" >&2; return 1; }
    sleep 0.02
  done
}

inside() {
  ip link set lo up
  n=$1 dir=$2
  prog=$dir/prog/tarnik-fixture
  mkdir -p "$dir/prog" "$dir/logs" "$dir/core/data"
  cp "$BIN/tarnik-fixture" "$prog"
  local i
  for i in $(seq -f %04g "$n"); do
    printf 'binary: %s\nargs:\n    - forever\nlog-file: %s\nenable: true\n' "$prog" "$dir/logs/w$i.log" > "$dir/core/data/w$i.yaml"
  done
  cg=""
  if [ -w "$pids_root" ]; then
    cg=$pids_root/tarnik-scale-$$
    mkdir "$cg" && echo "$TASKS" > "$cg/pids.max"
  fi
  trap cleanup EXIT
  local t0; t0=$(now_us)
  (
    [ -z "$cg" ] || echo "$BASHPID" > "$cg/cgroup.procs"
    ulimit -Sn 1024
    exec "$BIN/core" --base-path "$dir/core" > "$dir/host.out" 2>&1
  ) &
  host=$!
  local start="-" ok=1
  if wait_running "$n" $(( 30 + n / 20 )); then start=$(( ($(now_us) - t0) / 1000 )); else ok=0; fi
  sleep 3
  local threads rss fds status=() stop="-"
  threads=$(field "$host" Threads)
  rss=$(field "$host" VmRSS)
  fds=$(ls "/proc/$host/fd" | wc -l)
  for _ in $(seq "$STATUS_RUNS"); do
    t0=$(now_us)
    "$BIN/core" cli --base-path "$dir/core" > "$dir/status.out" || echo "  the status command failed" >&2
    status+=($(( ($(now_us) - t0) / 1000 )))
  done
  local shown; shown=$(grep -c '| running |' "$dir/status.out" || true)
  t0=$(now_us)
  kill -TERM "$host"
  wait "$host" || true
  [ "$(running)" = 0 ] && stop=$(( ($(now_us) - t0) / 1000 ))
  local errors; errors=$(grep -c '"level":"ERROR"' "$dir/core/logs/core.log" || true)
  local hits="-"; [ -z "$cg" ] || hits=$(awk '{ print $2 }' "$cg/pids.events" 2> /dev/null || echo "-")
  local med; med=$(printf '%s\n' "${status[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  echo "$n $start $threads $rss $fds $med $stop $shown $errors $hits $ok" >> "$WORK/results"
}

cleanup() {
  kill -KILL "$host" 2> /dev/null || true
  local left; left=$(pgrep -f "^$dir/prog/tarnik-fixture( |\$)" || true)
  [ -z "$left" ] || kill -KILL $left 2> /dev/null || true
  [ -z "$cg" ] || { sleep 0.2; rmdir "$cg" 2> /dev/null || true; }
  rm -rf "$dir"
}

case ${1:-} in
  --inside) shift; inside "$@"; exit 0 ;;
  "") ;;
  *) echo "usage: bench/scale.sh" >&2; exit 2 ;;
esac
for p in core tarnik-fixture; do [ -x "$BIN/$p" ] || { echo "$BIN/$p missing: build first, or set BIN" >&2; exit 1; }; done
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces, cgroups)" >&2; exit 1; }

rm -rf "$WORK" && mkdir -p "$WORK"
echo "core $("$BIN/core" version); $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg);" \
  "soft descriptor limit 1024 (hard $(ulimit -Hn)); task limit $([ -w "$pids_root" ] && echo "$TASKS" || echo "none (no pids cgroup)")"
for n in "${sizes[@]}"; do
  echo "$n worker(s)"
  unshare -n -- "$self" --inside "$n" "$WORK/n$n" || echo "  run failed" >&2
done
echo
awk '
  BEGIN { printf "%7s %9s %11s %8s %9s %12s %6s %10s %8s %6s %7s %10s\n", "workers", "start ms", "ms/worker", "threads",
          "RSS MiB", "KiB/worker", "fds", "status ms", "stop ms", "shown", "errors", "task hits" }
  NR == 1 { base = $4 }
  { per = ($1 > 1 && $2 != "-") ? sprintf("%.2f", $2 / $1) : "-"
    kib = ($1 > 1) ? sprintf("%.1f", ($4 - base) / ($1 - 1)) : "-"
    printf "%7d %9s %11s %8d %9.1f %12s %6d %10s %8s %6d %7d %10s%s\n", $1, $2, per, $3, $4 / 1024, kib, $5, $6, $7, $8, $9, $10,
           $11 == 1 ? "" : "  (not all ran)" }' "$WORK/results" | tee "$WORK/table.txt"
