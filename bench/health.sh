#!/usr/bin/env bash
# What health checks cost the host: 1,000 programs (sleep) each checked by a
# connect every 10 s to one loopback listener that accepts and closes, against
# the same 1,000 without checks. The host's processor time over a minute,
# after the first checks, as a share of one core. Target: under 1 %.
# Port 58425 must be free.
#
#   bench/health.sh [PROGRAMS] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/linux/bin
programs=${1:-1000}
seconds=${2:-60}
work=$PWD/build/linux/bench-health
rm -rf "$work" && mkdir -p "$work"
ulimit -n "$(ulimit -Hn)"

# The listener: accepts each connection and closes it.
python3 - > "$work/listener.out" 2>&1 <<'EOF' &
import asyncio
async def main():
    async def close(reader, writer):
        writer.close()
    server = await asyncio.start_server(close, "127.0.0.1", 0, backlog=4096)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()
asyncio.run(main())
EOF
listener=$!
host=
trap 'kill $listener 2>/dev/null; [ -n "$host" ] && kill -INT $host 2>/dev/null; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/listener.out" ] && break; sleep 0.1; done
port=$(head -1 "$work/listener.out")

ticks=$(getconf CLK_TCK)
# Processor time (user + system) of a process, in clock ticks.
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# One run: the host with PROGRAMS definitions, checked or not; prints the share of a core.
run() {
  local checked=$1 base=$work/$1
  mkdir -p "$base/data"
  for i in $(seq "$programs"); do
    {
      printf 'binary: /bin/sleep\nargs:\n    - infinity\nenable: true\n'
      [ "$checked" = checked ] && printf 'check-tcp: 127.0.0.1:%s\ncheck-interval: 10s\ncheck-grace: 0s\n' "$port"
    } > "$base/data/p$i.yaml"
  done
  "$bin/core" --base-path "$base" > "$base/host.out" 2>&1 &
  host=$!
  for _ in $(seq 600); do
    [ "$("$bin/core" cli --base-path "$base" --json 2>/dev/null | grep -o '"Phase":"running"' | wc -l)" = "$programs" ] && break
    sleep 0.2
  done
  # Past the start and the first round of checks.
  sleep 12
  local before after
  before=$(cpu "$host")
  sleep "$seconds"
  after=$(cpu "$host")
  if [ "$checked" = checked ]; then
    local healthy
    healthy=$("$bin/core" cli --base-path "$base" --json | grep -o '"Health":"healthy"' | wc -l)
    echo "healthy programs: $healthy of $programs" >&2
  fi
  kill -INT "$host"
  wait "$host" 2>/dev/null || true
  host=
  awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.3f", t / hz / s * 100 }'
}

plain=$(run plain)
checked=$(run checked)
awk -v p="$plain" -v c="$checked" -v n="$programs" 'BEGIN {
  printf "host CPU, %d programs: %.3f %% of a core without checks, %.3f %% with a connect each every 10 s; the checks cost %.3f %% (target: under 1 %%)\n", n, p, c, c - p
}'
