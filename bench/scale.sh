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
# the runs' folders. SIZES, ROUNDS (3; the table shows medians), TASKS (4915: 15 % of
# the default pid_max) and STATUS_RUNS override the run.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
export BIN=$(realpath -m "${BIN:-build/linux/bin}")
export WORK=$(realpath -m "${WORK:-build/linux/bench-scale}")
export TASKS=${TASKS:-4915} STATUS_RUNS=${STATUS_RUNS:-5} ROUNDS=${ROUNDS:-3}
sizes=(${SIZES:-1 500 1000 2000})
pids_root=/sys/fs/cgroup/pids
[ -d "$pids_root" ] || pids_root=/sys/fs/cgroup/unified

now_us() { echo "${EPOCHREALTIME/./}"; }
running() { pgrep -c -f "^$dir/prog/tarnik-fixture( |\$)" || true; }
# Pid files, written as each program starts: cheap to count while thousands start.
started() { ls -f "$dir/core/pid" 2> /dev/null | grep -c "\.pid$" || true; }
field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

wait_running() {
  local want=$1 until=$(( $(now_us) + $2 * 1000000 ))
  while [ "$(started)" != "$want" ]; do
    (( $(now_us) > until )) && { echo "  $(running) of $want programs after $2 s" >&2; return 1; }
    sleep 0.05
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
  [ "$(running)" = "$n" ] || ok=0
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
  [ "$(running)" = 0 ] && stop=$(( ($(now_us) - t0) / 1000 )) || true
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
for round in $(seq "$ROUNDS"); do
  for n in "${sizes[@]}"; do
    echo "round $round: $n worker(s)"
    unshare -n -- "$self" --inside "$n" "$WORK/n$n" || echo "  run failed" >&2
  done
done
echo
# The median of each column over the rounds, per size.
sort -k1,1n "$WORK/results" | awk '
  function med(col,   k, i, a, j, t) {
    k = 0
    for (i = 1; i <= cnt[cur]; i++) a[++k] = row[cur, i, col]
    for (i = 2; i <= k; i++) for (j = i; j > 1 && (a[j - 1] == "-" || (a[j] != "-" && a[j - 1] + 0 > a[j] + 0)); j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return a[int((k + 1) / 2)]
  }
  { cur = $1; if (!(cur in cnt)) order[++sizes] = cur; cnt[cur]++; for (c = 1; c <= NF; c++) row[cur, cnt[cur], c] = $c }
  END {
    printf "%7s %9s %11s %8s %9s %12s %6s %10s %8s %6s %7s %10s\n", "workers", "start ms", "ms/worker", "threads",
      "RSS MiB", "KiB/worker", "fds", "status ms", "stop ms", "shown", "errors", "task hits"
    cur = order[1]; base = med(4)
    for (s = 1; s <= sizes; s++) {
      cur = order[s]
      start = med(2); rss = med(4)
      per = (cur > 1 && start != "-") ? sprintf("%.2f", start / cur) : "-"
      kib = (cur > 1 && order[1] == 1) ? sprintf("%.1f", (rss - base) / (cur - 1)) : "-"
      printf "%7d %9s %11s %8d %9.1f %12s %6d %10s %8s %6d %7d %10s%s\n", cur, start, per, med(3), rss / 1024, kib, med(5), med(6),
        med(7), med(8), med(9), med(10), med(11) == 1 ? "" : "  (not all ran)"
    }
  }' | tee "$WORK/table.txt"
