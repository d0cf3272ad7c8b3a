#!/usr/bin/env bash
# Sets up, builds and runs core: its help, then one definition tried in the
# foreground (a program that prints a line each second) until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
bin=build/linux/bin
"$bin/core" --help
demo=build/linux/demo
mkdir -p "$demo"
cat > "$demo/demo.yaml" <<YAML
dir: ""
binary: $PWD/$bin/tarnik-fixture
env: []
args:
    - outln:hello from a supervised program
    - sleep:1000
log-file: $PWD/$demo/logs/demo.log
enable: true
YAML
echo
echo "core try --cfg $demo/demo.yaml (Ctrl-C to end)"
exec "$bin/core" try --cfg "$demo/demo.yaml"
