#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (as root).
#
#   scripts/setup.sh [--build | --tests]
#
# --build installs only what the build needs, --tests only what the tests add,
# so the test command can build while the rest is installed; both by default.
set -euo pipefail
. "$(dirname "$0")/lib/packages.sh"

build_packages=(
  build-essential g++ cmake ninja-build pkg-config file
  # Configuring asks whether tests can have a loopback of their own (ip).
  iproute2
  libyaml-cpp-dev nlohmann-json3-dev zlib1g-dev libasio-dev libutf8proc-dev
  libsqlite3-dev libzip-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
)
test_packages=(
  clang-format lintian sqlite3 curl xvfb xauth
  # Prometheus' own parser reads back what `core cli metrics` prints.
  python3-prometheus-client
  chromium fonts-noto-cjk
  # The real-systemd tests: a Debian root booted with systemd-nspawn. Without
  # recommends: systemd-container's would edit /etc/nsswitch.conf.
  debootstrap systemd-container
)

case ${1:-} in
  --build) install_missing "${build_packages[@]}" ;;
  --tests) install_missing "${test_packages[@]}"; exit 0 ;;
  '') install_missing "${build_packages[@]}" "${test_packages[@]}" ;;
  *) echo "usage: scripts/setup.sh [--build | --tests]" >&2; exit 2 ;;
esac

# The pages build with Vite, which needs Node.js 20 or newer.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  install_missing nodejs npm
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
  echo "setup: Node.js $(node --version) is too old for the pages' build; install Node.js 20 or newer" >&2
  exit 1
fi
