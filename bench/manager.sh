#!/usr/bin/env bash
# Manager benchmarks through tarnik-web: the time from start to the first
# answered AppConfig, and TunnelList with 1,000 entries (each with its
# definition file). Needs port 58425 free (the extracted core runs its host).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/linux/bin
work=$PWD/build/linux/bench-manager
rm -rf "$work" && mkdir -p "$work"
cd "$work"

start_web() {
  rm -f web.out
  "$bin/tarnik-web" > web.out &
  web=$!
  for _ in $(seq 2000); do grep -q listening web.out 2>/dev/null && break; sleep 0.005; done
  url=$(grep -o 'http://127.0.0.1:[0-9]*/' web.out)
  # The printed token buys the run's secret once.
  token=$(curl -s -X POST -H "Authorization: Bearer $(grep -o 'token=[0-9a-f]*' web.out | cut -d= -f2)" "${url}_tarnik/session")
}
call() { curl -s -X POST -H "Authorization: Bearer $token" -d "${3:-[]}" "${url}bind/components/$1/$2"; }
stop_web() { curl -s -X POST -d "" -H "Authorization: Bearer $token" "${url}runtime/Quit" > /dev/null; wait $web || true; }

echo "== start to the first answered AppConfig (first start extracts core; then 10 warm starts)"
for run in $(seq 11); do
  t0=$(date +%s%N)
  start_web
  call App AppConfig > /dev/null
  t1=$(date +%s%N)
  echo "run $run: $(( (t1 - t0) / 1000000 )) ms"
  stop_web
done

echo "== TunnelList with 1,000 entries"
data/core/core > /dev/null &
host=$!
trap 'kill -INT $host 2>/dev/null; wait $host 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -d data/core/data ] && break; sleep 0.1; done
start_web
for i in $(seq 1000); do
  call Tunnel TunnelCreate "[{\"name\":\"t$i\",\"key\":\"key-$i\",\"address\":\"srv.example\",\"tls\":1,\"bindIp\":\"127.0.0.1\",\"bindPort\":\"$((20000 + i))\"}]" > /dev/null
done
echo "entries: $(ls data/core/data | wc -l) definitions"
for run in 1 2 3 4 5; do
  t=$(curl -s -o /dev/null -w '%{time_total}' -X POST -H "Authorization: Bearer $token" -d '[]' "${url}bind/components/Tunnel/TunnelList")
  echo "TunnelList run $run: $(awk "BEGIN { printf \"%.1f\", $t * 1000 }") ms"
done
stop_web
