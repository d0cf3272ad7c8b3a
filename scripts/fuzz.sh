#!/usr/bin/env bash
# Fuzzes each decoder with AFL++ for a given time (seconds per target,
# default 60): the control request decoder, the definition loader, the
# definition writer's round trip and the manager's configuration reader.
# Built with AFL++'s g++ wrapper: Debian's GCC plugin does not load with its
# g++, and clang 14 lacks what std::expected needs.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Findings land in build/fuzz/out/<target>/default/crashes; new inputs worth
# keeping can be copied into fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
install_missing afl++

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(request definition roundtrip config)

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=afl-gcc -DCMAKE_CXX_COMPILER=afl-g++ \
  -DTARNIK_PAGES=OFF -DTARNIK_BENCH=OFF >/dev/null
cmake --build build/fuzz -j2 --target "${targets[@]/%/_fuzz}"

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1
status=0
mkdir -p build/fuzz/out
for t in "${targets[@]}"; do
  out=build/fuzz/out/$t
  rm -rf "$out"
  afl-fuzz -V "$seconds" -i "fuzz/corpus/$t" -o "$out" -- "build/fuzz/fuzz/${t}_fuzz" @@ >"$out.log" 2>&1 || true
  stats=$out/default/fuzzer_stats
  execs=$(awk -F': *' '/^execs_done/{print $2}' "$stats" 2>/dev/null || echo 0)
  crashes=$(find "$out/default/crashes" -type f -name 'id:*' 2>/dev/null | wc -l)
  hangs=$(find "$out/default/hangs" -type f -name 'id:*' 2>/dev/null | wc -l)
  echo "$t: $execs executions in ${seconds}s, $crashes crashes, $hangs hangs"
  [ "$crashes" -eq 0 ] || status=1
done
exit $status
