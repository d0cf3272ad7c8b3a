#!/usr/bin/env bash
# Builds the libraries the Windows programs link as static mingw-w64 archives,
# from Debian's source packages, into build/windows-deps (as root on Debian 12).
# A library already in the prefix is not built again, so a re-run takes seconds.
#
#   scripts/windows-deps.sh [--no-install]   --no-install: do not call apt-get
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh
root=$PWD
prefix=$root/build/windows-deps
src=$root/build/windows-deps-src
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${TARNIK_DEPS_JOBS:-2}

install=1
[ "${1:-}" = "--no-install" ] && install=0

packages=(
  cmake ninja-build dpkg-dev tcl
  mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  libasio-dev nlohmann-json3-dev googletest
  wine wine64 xvfb xauth
  # The installer (scripts/package.sh).
  nsis
)
if [ $install = 1 ]; then
  install_missing "${packages[@]}" >/dev/null
fi

mkdir -p "$prefix/include" "$prefix/lib" "$prefix/.built" "$src"

# Fetches a Debian source package (unpacked, with Debian's patches) and prints its folder.
source_of() {
  local pkg=$1
  local dir
  dir=$(find "$src/$pkg" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1)
  if [ -z "$dir" ]; then
    if ! grep -Rqs -e '^deb-src ' -e '^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      # In the same form as Debian 12's own entry, so both agree on the key.
      printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
        'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
        >/etc/apt/sources.list.d/tarnik-deb-src.sources
      with_apt_lock apt-get update -qq
    fi
    mkdir -p "$src/$pkg"
    (cd "$src/$pkg" && apt-get source -qq --only-source "$pkg" >/dev/null 2>&1) ||
      { echo "windows-deps: apt-get source $pkg failed" >&2; return 1; }
    dir=$(find "$src/$pkg" -mindepth 1 -maxdepth 1 -type d | head -n1)
  fi
  echo "$dir"
}

# cmake_lib <name> <source folder> <cmake options...>: configure, build, install.
cmake_lib() {
  local name=$1 dir=$2
  shift 2
  [ -e "$prefix/.built/$name" ] && return
  echo "windows-deps: building $name"
  rm -rf "$src/build-$name"
  cmake -S "$dir" -B "$src/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTARNIK_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$src/build-$name" -j "$jobs" >/dev/null
  cmake --install "$src/build-$name" >/dev/null
  touch "$prefix/.built/$name"
}

# Header-only libraries are used as Debian installs them.
if [ ! -e "$prefix/.built/headers" ]; then
  cp -r /usr/include/asio /usr/include/asio.hpp /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$prefix/.built/headers"
fi

# SQLite: its source tree makes the one-file amalgamation (with tclsh), which
# is compiled here as a static library with a pkg-config file for CMake's finder.
# One long compile on one core: it runs beside the other libraries' builds.
build_sqlite() {
  local sqlite=$1
  echo "windows-deps: building sqlite3"
  rm -rf "$src/build-sqlite3"
  mkdir -p "$src/build-sqlite3"
  (cd "$src/build-sqlite3" && "$sqlite/configure" --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
  local cc=x86_64-w64-mingw32-gcc-posix
  (cd "$src/build-sqlite3" &&
    $cc -O2 -DNDEBUG -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o sqlite3.o &&
    x86_64-w64-mingw32-ar rcs libsqlite3.a sqlite3.o)
  cp "$src/build-sqlite3/libsqlite3.a" "$prefix/lib/"
  cp "$src/build-sqlite3/sqlite3.h" "$src/build-sqlite3/sqlite3ext.h" "$prefix/include/"
  touch "$prefix/.built/sqlite3"
}

# The sources first, one apt-get at a time.
yaml=$(source_of yaml-cpp)
utf8proc=$(source_of utf8proc)
libzip=$(source_of libzip)
sqlite_pid=
if [ ! -e "$prefix/.built/sqlite3" ]; then
  sqlite=$(source_of sqlite3)
  build_sqlite "$sqlite" &
  sqlite_pid=$!
fi

cmake_lib yaml-cpp "$yaml" \
  -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
cmake_lib utf8proc "$utf8proc" -DUTF8PROC_INSTALL=ON
# GoogleTest's sources as the googletest package ships them.
cmake_lib googletest /usr/src/googletest -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON

# libzip with Deflate only, against the static zlib of libz-mingw-w64-dev
# (named outright: the import library beside it would make the programs need zlib1.dll).
cmake_lib libzip "$libzip" \
  -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

if [ -n "$sqlite_pid" ] && ! wait "$sqlite_pid"; then
  echo "windows-deps: building sqlite3 failed" >&2
  exit 1
fi

# cpp-httplib: the whole header as its source package has it (Debian's -dev
# header is split and links a Linux shared library).
if [ ! -e "$prefix/.built/cpp-httplib" ]; then
  httplib=$(source_of cpp-httplib)
  cp "$httplib/httplib.h" "$prefix/include/httplib.h"
  touch "$prefix/.built/cpp-httplib"
fi

# The WebView2 SDK (its header and loader, with the package's licence), restored
# by the .NET SDK from NuGet at one pinned version. Without dotnet or the
# registry the manager is built with the Edge window only.
webview2_version=1.0.4314.35
webview2=$prefix/webview2
if [ ! -e "$prefix/.built/webview2-$webview2_version" ]; then
  rm -rf "$webview2" "$src/webview2"
  mkdir -p "$src/webview2"
  cat >"$src/webview2/fetch.csproj" <<EOF_PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$webview2_version" /></ItemGroup>
</Project>
EOF_PROJECT
  if ! command -v dotnet >/dev/null; then
    echo "windows-deps: no .NET SDK (dotnet): the manager is built without the WebView2 window (Edge app mode only)"
  elif ! restored=$(cd "$src/webview2" && DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
      dotnet restore fetch.csproj --packages "$src/webview2/packages" 2>&1); then
    echo "windows-deps: Microsoft.Web.WebView2 $webview2_version could not be restored: the manager is built without the WebView2 window (Edge app mode only)"
    printf '%s\n' "$restored" | tail -n 5 >&2
  else
    pkg=$src/webview2/packages/microsoft.web.webview2/$webview2_version
    mkdir -p "$webview2/include" "$webview2/x64"
    cp "$pkg/build/native/include/WebView2.h" "$webview2/include/"
    cp "$pkg/build/native/x64/WebView2Loader.dll" "$webview2/x64/"
    # The licence travels with every copy: beside the header and inside the program.
    for f in LICENSE.txt NOTICE.txt; do
      cp "$pkg/$f" "$webview2/"
      cp "$pkg/$f" "$webview2/x64/"
    done
    echo "$webview2_version" >"$webview2/VERSION"
    touch "$prefix/.built/webview2-$webview2_version"
  fi
fi

echo "windows-deps: ready in $prefix"
