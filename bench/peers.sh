#!/usr/bin/env bash
# core side by side with the supervisors users know: supervisord (Debian's
# package) and pm2 (npm). Each run of a supervisor happens in a network
# namespace of its own (unshare -n, lo up) on the same fixture programs, and
# the three take turns within every round. Needs root. Not part of the tests.
#
#   bench/peers.sh --install   unpack supervisor and install pm2 into $PEERS, nothing else
#   bench/peers.sh [--quick]   measure and print one table (--quick: one short round)
#
# BIN (build/linux/bin) holds core and tarnik-fixture; PEERS (build/linux/peers)
# the installed peers; WORK (build/linux/bench-peers) the runs' folders.
# ROUNDS, RESTART_SECS, MIB, IDLE_SECS, LARGE and STATUS_RUNS override the run's size;
# PEER_LIST (core supervisord pm2) which supervisors run: PEER_LIST=core with
# BIN set to an older build compares two builds of core.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
export BIN=$(realpath -m "${BIN:-build/linux/bin}")
export PEERS=$(realpath -m "${PEERS:-build/linux/peers}")
export WORK=$(realpath -m "${WORK:-build/linux/bench-peers}")
pm2_version=${PM2_VERSION:-7.0.4}

# ---------------------------------------------------------------- install

install_peers() {
  rm -rf "$PEERS" && mkdir -p "$PEERS/deb" "$PEERS/debian" "$PEERS/npm"
  local debs=(supervisor python3-pkg-resources)
  # Debian's supervisor runs on Debian's python3; without one, its interpreter comes unpacked too.
  [ -x /usr/bin/python3 ] || debs+=(python3.11-minimal libpython3.11-minimal libpython3.11-stdlib)
  (cd "$PEERS/deb" && apt-get download -o APT::Sandbox::User=root "${debs[@]}")
  for deb in "$PEERS"/deb/*.deb; do dpkg -x "$deb" "$PEERS/debian"; done
  npm install --prefix "$PEERS/npm" --no-audit --no-fund --no-save "pm2@$pm2_version"
  echo "installed into $PEERS: $(ls "$PEERS/deb" | tr '\n' ' ')pm2 $(pm2_installed_version)"
}

pm2_installed_version() {
  sed -n 's/^ *"version": *"\(.*\)".*/\1/p' "$PEERS/npm/node_modules/pm2/package.json" | head -1
}

python_for_supervisor() {
  if [ -x "$PEERS/debian/usr/bin/python3.11" ]; then echo "$PEERS/debian/usr/bin/python3.11"; else echo /usr/bin/python3; fi
}

# ---------------------------------------------------------------- one supervisor, inside its namespace
# Every run below starts a supervisor with N workers running `prog ARGS...`,
# where prog is a copy of the fixture in the run's folder, so the programs of
# one run are found by their path alone.

ms_since() { echo "$(( (${EPOCHREALTIME/./} - $1) / 1000 ))"; }
now_us() { echo "${EPOCHREALTIME/./}"; }
running() { pgrep -c -f "^$dir/prog/tarnik-fixture( |\$)" || true; }
result() { echo "$1 $peer $2" >> "$WORK/results"; }

# Waits until COUNT programs run (or none when COUNT is 0), at most SECONDS.
wait_running() {
  local want=$1 until=$(( ${EPOCHREALTIME/./} + $2 * 1000000 ))
  while [ "$(running)" != "$want" ]; do
    if (( ${EPOCHREALTIME/./} > until )); then echo "  $peer: $(running) of $want programs after $2 s" >&2; return 1; fi
    sleep 0.02
  done
}

setup_core() {
  mkdir -p "$dir/core/data"
  local i args=""
  for a in "$@"; do args+="    - \"$a\""$'\n'; done
  for i in $(seq -f %04g "$n"); do
    printf 'binary: %s\nargs:\n%slog-file: %s\nenable: true\n' "$prog" "$args" "$dir/logs/w$i.log" > "$dir/core/data/w$i.yaml"
  done
}
start_core() { "$BIN/core" --base-path "$dir/core" > "$dir/host.out" 2>&1 & sup=$!; }
status_core() { "$BIN/core" cli --base-path "$dir/core" > /dev/null; }
stop_core() { kill -TERM "$sup" 2> /dev/null || true; wait "$sup" || true; }
stop_all_core() { stop_core; }  # the host stops all its workers side by side

sup_env() { PYTHONPATH="$PEERS/debian/usr/lib/python3/dist-packages" exec "$(python_for_supervisor)" "$PEERS/debian/usr/bin/$1" "${@:2}"; }
setup_supervisord() {
  mkdir -p "$dir/conf.d"
  cat > "$dir/supervisord.conf" <<CONF
[unix_http_server]
file=$dir/supervisor.sock
[supervisord]
logfile=$dir/supervisord.log
pidfile=$dir/supervisord.pid
childlogdir=$dir/logs
user=root
[rpcinterface:supervisor]
supervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface
[supervisorctl]
serverurl=unix://$dir/supervisor.sock
[include]
files=$dir/conf.d/*.conf
CONF
  local i
  for i in $(seq -f %04g "$n"); do
    # startsecs=0: a program that ends at once with status 0 is a normal end, restarted without end
    printf '[program:w%s]\ncommand=%s %s\nautorestart=true\nstartsecs=0\nredirect_stderr=true\nstdout_logfile=%s\nstdout_logfile_maxbytes=0\n' \
      "$i" "$prog" "$*" "$dir/logs/w$i.log" > "$dir/conf.d/w$i.conf"
  done
}
# in subshells that become python, so that $! is supervisord itself
start_supervisord() { (sup_env supervisord -n -c "$dir/supervisord.conf" > "$dir/host.out" 2>&1) & sup=$!; }
status_supervisord() { (sup_env supervisorctl -c "$dir/supervisord.conf" status > /dev/null) || true; }
stop_supervisord() { kill -TERM "$sup" 2> /dev/null || true; wait "$sup" || true; }
# supervisord's own shutdown stops one program (group) after another, about one a second
stop_all_supervisord() { (sup_env supervisorctl -c "$dir/supervisord.conf" stop all > /dev/null) || true; }

pm2() { PM2_HOME="$dir/pm2" "$PEERS/npm/node_modules/.bin/pm2" "$@"; }
setup_pm2() {
  local i sep="" json
  json=$(printf '"%s",' "$@"); json="[${json%,}]"
  {
    echo '{"apps": ['
    for i in $(seq -f %04g "$n"); do
      # no back-off and no "errored" state for a program that ends at once with status 0
      printf '%s{"name": "w%s", "script": "%s", "args": %s, "interpreter": "none", "autorestart": true, "min_uptime": 0, "max_restarts": 1000000000, "restart_delay": 0, "out_file": "%s", "error_file": "%s"}\n' \
        "$sep" "$i" "$prog" "$json" "$dir/logs/w$i.log" "$dir/logs/w$i.log"
      sep=,
    done
    echo ']}'
  } > "$dir/apps.json"
}
start_pm2() {
  pm2 start "$dir/apps.json" > "$dir/host.out" 2>&1 || true
  sup=$(cat "$dir/pm2/pm2.pid")
}
status_pm2() { pm2 ls > /dev/null; }
stop_all_pm2() { pm2 stop all > /dev/null 2>&1 || true; }
stop_pm2() {
  pm2 kill > /dev/null 2>&1 || true
  for _ in $(seq 3000); do kill -0 "$sup" 2> /dev/null || break; sleep 0.02; done
}

# The reference beside the supervisors: a bash loop, and a pipe into cat.
setup_ref() { :; }
start_ref() {
  case $1 in
    loop) (while :; do "$prog" now now; done >> "$dir/logs/w0001.log") & sup=$! ;;
    pipe) ("$prog" now "write-mb:$MIB" | cat > "$dir/logs/w0001.log") & sup=$! ;;
  esac
}
stop_ref() { kill "$sup" 2> /dev/null || true; wait "$sup" 2> /dev/null || true; }

start_with() { if [ "$peer" = ref ]; then start_ref "$1"; else "start_$peer"; fi; }

proc_field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }
cpu_ticks() {
  local s; s=$(< "/proc/$1/stat"); s=${s##*) }
  local f; read -ra f <<< "$s"
  echo $(( f[11] + f[12] ))
}

# restart: one program that prints the clock at its start and its end and
# exits with status 0; the gaps between one run's end and the next run's start.
run_restart() {
  start_with loop
  for _ in $(seq 1500); do [ -s "$dir/logs/w0001.log" ] && break; sleep 0.02; done
  sleep "$RESTART_SECS"
  "stop_$peer"
  awk 'NR > 1 && NR % 2 == 1 && $1 ~ /^[0-9]+$/ && prev ~ /^[0-9]+$/ { printf "%.4f\n", ($1 - prev) / 1e6 } { prev = $1 }' \
    "$dir/logs/w0001.log" >> "$WORK/gaps-$peer"
}

# capture: the program prints the clock, MIB MiB, and keeps running; the rate
# from its first clock reading to the moment the log holds every byte.
run_capture() {
  local bytes=$(( MIB * 1048576 )) files=() first=0 total size until
  start_with pipe
  until=$(( ${EPOCHREALTIME/./} + 300000000 ))
  while :; do
    # a rotated old file (name-TIME.log) sorts before the current one (name.log)
    files=("$dir"/logs/w0001*.log)
    total=0
    for f in "${files[@]}"; do [ -f "$f" ] && size=$(stat -c %s "$f") && total=$(( total + size )); done
    if (( first == 0 && total > 0 )); then first=$(head -n1 "${files[0]}" | wc -c); fi
    (( first > 0 && total >= bytes + first )) && break
    if (( ${EPOCHREALTIME/./} > until )); then echo "  $peer: capture incomplete ($total bytes)" >&2; "stop_$peer"; return 0; fi
    sleep 0.01
  done
  local end; end=$("$prog" now)
  local begin; begin=$(head -n1 "${files[0]}")
  "stop_$peer"
  result capture "$(awk -v m="$MIB" -v b="$begin" -v e="$end" 'BEGIN { printf "%.1f", m / ((e - b) / 1e9) }')"
  local sum; sum=$(cat "${files[@]}" | tail -c +$(( first + 1 )) | head -c "$bytes" | sha256sum | cut -c1-16)
  result checksum "$sum"
}

# scale: N programs that run until they are stopped.
run_scale() {
  local t0
  t0=$(now_us)
  "start_$peer"
  if wait_running "$n" $(( 30 + n / 2 )); then
    [ "$n" = "$LARGE" ] && result "start_$n" "$(ms_since "$t0")"
    sleep 3
    case $n in 1 | 50 | "$LARGE") result "rss_$n" "$(proc_field "$sup" VmRSS | awk '{ printf "%.1f", $1 / 1024 }')"; result "threads_$n" "$(proc_field "$sup" Threads)" ;; esac
    if [[ $n = 10 || $n = 100 || $n = "$LARGE" ]]; then
      for _ in $(seq "$STATUS_RUNS"); do t0=$(now_us); "status_$peer"; result "status_$n" "$(ms_since "$t0")"; done
    fi
    if [ "$n" = 50 ]; then
      local c0; c0=$(cpu_ticks "$sup"); sleep "$IDLE_SECS"
      result idle_50 "$(( ($(cpu_ticks "$sup") - c0) * 60 * 1000 / $(getconf CLK_TCK) / IDLE_SECS ))"
    fi
  fi
  t0=$(now_us)
  "stop_all_$peer"
  wait_running 0 $(( 30 + n / 2 )) && [ "$n" = "$LARGE" ] && result "stop_$n" "$(ms_since "$t0")"
  "stop_$peer"
}

inside() {
  set +o pipefail  # heads that stop reading early
  ip link set lo up
  ulimit -n "$(ulimit -Hn)"
  peer=$1 test=$2 n=$3 dir=$4
  prog=$dir/prog/tarnik-fixture
  mkdir -p "$dir/prog" "$dir/logs"
  cp "$BIN/tarnik-fixture" "$prog"
  sup=""
  trap 'cleanup' EXIT
  case $test in
    restart) "setup_$peer" now now; run_restart ;;
    capture) "setup_$peer" now "write-mb:$MIB" forever; run_capture ;;
    scale) "setup_$peer" forever; run_scale ;;
  esac
}

# Whatever a failed run left behind: the supervisor, then programs of this run's own copy.
cleanup() {
  if [ -n "$sup" ] && kill -0 "$sup" 2> /dev/null; then
    if [ "$peer" = pm2 ]; then pm2 kill > /dev/null 2>&1 || true; else kill -KILL "$sup" 2> /dev/null || true; fi
  fi
  local left; left=$(pgrep -f "^$dir/prog/tarnik-fixture( |\$)" || true)
  [ -z "$left" ] || kill -KILL $left 2> /dev/null || true
  rm -rf "$dir"
}

# ---------------------------------------------------------------- the table

table() {
  local gaps=()
  for p in core supervisord pm2 ref; do
    [ -s "$WORK/gaps-$p" ] || continue
    sort -n "$WORK/gaps-$p" | awk -v p="$p" '{ g[NR] = $1 } END {
      printf "restart_med %s %s\nrestart_p99 %s %s\nrestarts %s %d\n", p, g[int((NR - 1) * 0.5) + 1], p, g[int((NR - 1) * 0.99) + 1], p, NR }'
  done > "$WORK/gap-results"
  # sorted, so that each list below is in ascending order and its middle is the median
  cat "$WORK/results" "$WORK/gap-results" | sort -k1,1 -k2,2 -k3,3g | awk -v large="$LARGE" -v mib="$MIB" '
    { v[$1, $2] = v[$1, $2] " " $3 }
    function median(list,   a, k) { k = split(list, a, " "); return k == 0 ? "" : a[int((k + 1) / 2)] }
    function same(list,   a, k, i) { k = split(list, a, " "); if (k == 0) return ""; for (i = 2; i <= k; i++) if (a[i] != a[1]) return "DIFFER"; return a[1] }
    function ratio(x, c) { return (x == "" || c == "" || c + 0 == 0) ? "-" : sprintf("%.2f", x / c) }
    function num(x, fmt) { return x == "" ? "-" : sprintf(fmt, x) }
    function row(label, key, fmt, reflabel,   c, s, p, r) {
      c = median(v[key, "core"]); s = median(v[key, "supervisord"]); p = median(v[key, "pm2"]); r = median(v[key, "ref"])
      printf "%-38s %10s %12s %10s %8s %8s   %s\n", label, num(c, fmt), num(s, fmt), num(p, fmt), ratio(s, c), ratio(p, c),
        reflabel == "" ? "" : reflabel " " num(r, fmt) " (" ratio(r, c) ")"
    }
    END {
      printf "%-38s %10s %12s %10s %8s %8s   %s\n", "", "core", "supervisord", "pm2", "sup/core", "pm2/core", "reference (ref/core)"
      row("restart gap, median (ms)", "restart_med", "%.2f", "bash loop")
      row("restart gap, p99 (ms)", "restart_p99", "%.2f", "bash loop")
      row("restarts measured", "restarts", "%d", "bash loop")
      row("capture of " mib " MiB (MiB/s)", "capture", "%.0f", "pipe into cat")
      printf "%-38s %10s %12s %10s %8s %8s   %s\n", "capture sha256 (first 16 hex)", same(v["checksum", "core"]),
        same(v["checksum", "supervisord"]), same(v["checksum", "pm2"]), "", "", "expected " same(v["checksum", "expected"]) ", pipe " same(v["checksum", "ref"])
      split("1 50 " large, ns, " ")
      for (i = 1; i <= 3; i++) row("resident memory, " ns[i] (i == 1 ? " worker" : " workers") " (MiB)", "rss_" ns[i], "%.1f")
      for (i = 1; i <= 3; i++) row("threads, " ns[i] (i == 1 ? " worker" : " workers"), "threads_" ns[i], "%d")
      row("idle CPU, 50 workers (ms per minute)", "idle_50", "%d")
      split("10 100 " large, ns, " ")
      for (i = 1; i <= 3; i++) row("status command, " ns[i] " workers (ms)", "status_" ns[i], "%d")
      row("start " large " workers (ms)", "start_" large, "%d")
      row("stop " large " workers (ms)", "stop_" large, "%d")
    }'
}

# ---------------------------------------------------------------- main

case ${1:-} in
  --install) install_peers; exit 0 ;;
  --inside) shift; inside "$@"; exit 0 ;;
  --quick) quick=1 ;;
  "") quick=0 ;;
  *) echo "usage: bench/peers.sh [--install | --quick]" >&2; exit 2 ;;
esac

if [ "${PEER_LIST:-}" != core ] && { [ ! -x "$PEERS/debian/usr/bin/supervisord" ] || [ ! -x "$PEERS/npm/node_modules/.bin/pm2" ]; }; then
  echo "supervisor or pm2 missing in $PEERS: run bench/peers.sh --install first" >&2
  exit 1
fi
for p in core tarnik-fixture; do [ -x "$BIN/$p" ] || { echo "$BIN/$p missing: build first, or set BIN" >&2; exit 1; }; done
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }

if [ "$quick" = 1 ]; then
  export ROUNDS=${ROUNDS:-1} RESTART_SECS=${RESTART_SECS:-2} MIB=${MIB:-64} IDLE_SECS=${IDLE_SECS:-10} LARGE=${LARGE:-200} STATUS_RUNS=${STATUS_RUNS:-3}
else
  export ROUNDS=${ROUNDS:-3} RESTART_SECS=${RESTART_SECS:-10} MIB=${MIB:-512} IDLE_SECS=${IDLE_SECS:-60} LARGE=${LARGE:-1000} STATUS_RUNS=${STATUS_RUNS:-10}
fi

rm -rf "$WORK" && mkdir -p "$WORK"
began=$SECONDS
read -ra peers <<< "${PEER_LIST:-core supervisord pm2}"
if [ "${peers[*]}" = core ]; then
  echo "core $("$BIN/core" version) alone; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
else
  echo "core $("$BIN/core" version), supervisor $( (sup_env supervisord --version) ) on $("$(python_for_supervisor)" --version 2>&1)," \
    "pm2 $(pm2_installed_version) on node $(node --version); $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
fi
echo "rounds $ROUNDS, restart ${RESTART_SECS}s, capture $MIB MiB, idle ${IDLE_SECS}s, large $LARGE workers, status x$STATUS_RUNS"
echo "checksum expected $("$BIN/tarnik-fixture" "write-mb:$MIB" | sha256sum | cut -c1-16)" >> "$WORK/results"

run=0
for round in $(seq "$ROUNDS"); do
  # each round starts with the next peer, so no one always goes first
  first=$(( (round - 1) % ${#peers[@]} ))
  order=("${peers[@]:$first}" "${peers[@]:0:$first}")
  for test in restart capture scale; do
    sizes=(1); [ "$test" = scale ] && sizes=(1 10 50 100 "$LARGE")
    for n in "${sizes[@]}"; do
      list=("${order[@]}"); [ "$test" != scale ] && list+=(ref)
      for peer in "${list[@]}"; do
        run=$(( run + 1 ))
        echo "round $round: $test, $n worker(s), $peer ($(( SECONDS - began )) s)"
        unshare -n -- "$self" --inside "$peer" "$test" "$n" "$WORK/run$run-$peer" || echo "  $peer: run failed" >&2
      done
    done
  done
done
echo
table | tee "$WORK/table.txt"
echo "($(( SECONDS - began )) s; results in $WORK)"
