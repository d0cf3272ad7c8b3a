#!/usr/bin/env bash
# Builds what a user installs into build/packages: the Debian packages
# tarnik_<version>_amd64.deb and tarnik-gui_<version>_amd64.deb (built with
# Debian's hardening flags into build/package-linux), and from the windows
# build tarnik-<version>-windows-x64.zip (CPack, from the install rules in
# packaging/) and its installer tarnik-<version>-windows-x64-setup.exe
# (makensis). Builds first what is not built yet.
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
  # The built pages and tarnik-pack come from the linux build; the programs
  # are built again in a folder of their own with Debian's flags (hardening:
  # stack protector, fortified calls, full RELRO with immediate binding), so
  # the tests' build stays as it is. Stack clash protection too, which
  # Debian's flags add from Debian 13 on. Not their debug information, which
  # the packages strip, nor their file prefix map: the project sets its own.
  cmake --build --preset linux --target tarnik-web tarnik-pack >/dev/null
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  flags() { dpkg-buildflags --get "$1" | sed -e 's/ *-ffile-prefix-map=[^ ]*//g' -e 's/^-g //'; }
  more=-fstack-clash-protection
  cmake -S . -B build/package-linux -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_UNITY_BUILD=ON -DTARNIK_BENCH=OFF \
    -DTARNIK_PAGES_DIR="$PWD/build/linux/tarnik-gui/shell/dist" -DTARNIK_PACK="$PWD/build/linux/bin/tarnik-pack" \
    -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS) $more" \
    -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS) $more" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
  cmake --build build/package-linux -j 2 --target core tarnik-web tarnik-gui tarnik-package-files >/dev/null
  pack "$PWD/build/package-linux/CPackConfig.cmake"
fi
if [ $windows = 1 ]; then
  [ -f build/windows/bin/tarnik-web.exe ] || scripts/test-windows.sh --build-only
  cmake --build --preset windows --target core tarnik-web tarnik-gui tarnik-licenses >/dev/null
  pack "$PWD/build/windows/CPackConfig.cmake"
  # The installer carries the zip's files, staged as CPack stages them
  # (stripped), and core.exe (packaging/windows/setup.nsi). makensis comes
  # with the Windows side's packages.
  command -v makensis >/dev/null || scripts/windows-deps.sh >/dev/null
  files=$PWD/build/windows/packaging/setup-files
  rm -rf "$files"
  cmake --install build/windows --component windows --prefix "$files" --strip >/dev/null
  makensis -V2 -INPUTCHARSET UTF8 -DFILES="$files" -DPACKAGES="$out" build/windows/packaging/setup.nsh >/dev/null
fi
for f in "$out"/*.deb "$out"/*.zip "$out"/*-setup.exe; do
  [ -e "$f" ] && echo "package: $f"
done
exit 0
