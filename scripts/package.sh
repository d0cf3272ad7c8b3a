#!/usr/bin/env bash
# Builds what a user installs into build/packages: the Debian packages
# tarnik_<version>_amd64.deb and tarnik-gui_<version>_amd64.deb from the linux
# build, and tarnik-<version>-windows-x64.zip from the windows build (CPack,
# from the install rules in packaging/). Builds first what is not built yet.
#
#   scripts/package.sh [--linux | --windows]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/packages
linux=1 windows=1
case ${1:-} in
  --linux) windows=0 ;;
  --windows) linux=0 ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--linux | --windows]" >&2; exit 2 ;;
esac
mkdir -p "$out"

# CPack's working folder goes away with it; only the packages stay.
pack() {
  local config=$1
  (cd "$out" && cpack --config "$config" -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
}

if [ $linux = 1 ]; then
  [ -x build/linux/bin/tarnik-web ] || scripts/build.sh
  cmake --build --preset linux --target tarnik-web core tarnik-gui >/dev/null
  pack "$PWD/build/linux/CPackConfig.cmake"
fi
if [ $windows = 1 ]; then
  [ -f build/windows/bin/tarnik-web.exe ] || scripts/test-windows.sh --build-only
  cmake --build --preset windows --target tarnik-web tarnik-gui tarnik-licenses >/dev/null
  pack "$PWD/build/windows/CPackConfig.cmake"
fi
for f in "$out"/*.deb "$out"/*.zip; do
  [ -e "$f" ] && echo "package: $f"
done
exit 0
