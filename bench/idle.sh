#!/usr/bin/env bash
# The page's AppConfig call answered while 0, 500 and 2,000 idle connections
# (connected, nothing sent) are open to tarnik-web. Target: under 100 ms with
# 2,000 idle connections.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/linux/bin
base=$PWD/build/linux/bench-idle
rm -rf "$base" && mkdir -p "$base"
cd "$base"
ulimit -n "$(ulimit -Hn)"
"$bin/tarnik-web" > web.out 2>&1 &
web=$!
trap 'kill $web 2>/dev/null; wait $web 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^tarnik-web listening' web.out && break; sleep 0.1; done
address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' web.out)
port=${address#http://127.0.0.1:}; port=${port%%/*}
# The printed token buys the run's secret once.
token=$(curl -s -X POST -H "Authorization: Bearer ${address##*token=}" "http://127.0.0.1:$port/_tarnik/session")
for idle in 0 500 2000; do
  "$bin/bench-idle" "$port" "$token" "$idle" 200
  sleep 6  # the idle ones are closed after 5 s
done
