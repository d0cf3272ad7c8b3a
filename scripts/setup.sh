#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (as root).
set -euo pipefail
. "$(dirname "$0")/lib/packages.sh"

packages=(
  build-essential g++ cmake ninja-build pkg-config clang-format iproute2 file lintian
  libyaml-cpp-dev nlohmann-json3-dev zlib1g-dev libasio-dev libutf8proc-dev
  libsqlite3-dev libzip-dev libcpp-httplib-dev sqlite3 curl
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
  chromium fonts-noto-cjk
  # The real-systemd tests: a Debian root booted with systemd-nspawn. Without
  # recommends: systemd-container's would edit /etc/nsswitch.conf.
  debootstrap systemd-container
)
install_missing "${packages[@]}"

# The pages build with Vite, which needs Node.js 20 or newer.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
  echo "setup: Node.js $(node --version) is too old for the pages' build; install Node.js 20 or newer" >&2
  exit 1
fi
