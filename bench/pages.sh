#!/usr/bin/env bash
# The pages in headless Chromium through tarnik-web (bench/pages-bench.mjs):
# page load, then with 200 and 1,000 Client entries opening the tab, 刷新 and
# a switch (BENCH_COUNTS="200 1000" by default). Runs as root in a network namespace of its own, with the stand-in
# systemd of the tests running core's service. TARNIK_WEB names another
# tarnik-web to measure (an older build, for before/after figures).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ -z "${TARNIK_BENCH_NS:-}" ]; then
  exec env TARNIK_BENCH_NS=1 unshare -n -- "$0" "$@"
fi
if [ ! -d /run/systemd/stand-in ]; then
  ip link set lo up
  exec sh "$root/tests/systemd-standin/run.sh" "$0" "$@"
fi
web_bin=${TARNIK_WEB:-$root/build/linux/bin/tarnik-web}
work=${BENCH_WORK:-$root/build/linux/bench-pages}
rm -rf "$work" && mkdir -p "$work/app"
cd "$work/app"
"$web_bin" > web.out 2> web.err &
web=$!
for _ in $(seq 2000); do grep -q listening web.out 2>/dev/null && break; sleep 0.005; done
printed=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' web.out)
origin=${printed%%\?*}
# The printed token buys the run's secret once; the page gets an address of
# its own (an older build, without that, takes the printed one).
token=$(curl -s -X POST -H "Authorization: Bearer ${printed##*token=}" "${origin}_tarnik/session")
fresh=$(curl -sf -X POST -H "Authorization: Bearer $token" "${origin}_tarnik/address") || fresh=
url=${fresh:+${origin}?token=$fresh}
url=${url:-$printed}
cleanup() {
  data/core/core stop > /dev/null 2>&1 || true
  data/core/core uninstall > /dev/null 2>&1 || true
  kill $web 2>/dev/null || true
  wait $web 2>/dev/null || true
}
trap cleanup EXIT
data/core/core install
data/core/core start
 # The log viewer's figure needs a program that writes lines: the tests' fixture.
# (Pages of an older build, named by TARNIK_WEB, have no following viewer.)
if [ -z "${TARNIK_WEB:-}" ] && [ -x "$root/build/linux/bin/tarnik-fixture" ]; then
  export TARNIK_FIXTURE=$root/build/linux/bin/tarnik-fixture
fi
BENCH_WORK=$work node "$root/bench/pages-bench.mjs" "$url" "$token" ${BENCH_COUNTS:-200 1000}
