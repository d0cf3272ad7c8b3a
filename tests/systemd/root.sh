#!/bin/sh
# Builds (once) the Debian 12 root that the real-systemd tests boot with
# systemd-nspawn: systemd and dbus, curl and procps, and the packages holding
# the shared libraries that the programs run inside link against: core and
# tarnik-fixture from the build's bin folder, and tarnik-web where the manager
# is built. The root is cached outside the clone; the stamp beside it names
# what it was built with, and a different list builds it again. Tests boot it
# with an overlay, so it never changes once built.
#   sh root.sh [--test] CACHE_DIR BIN_DIR     prints the root's folder
# --test: as CTest's set-up step of the real-systemd tests; where they would
# be skipped (not root, no debootstrap or systemd-nspawn), it is skipped too.
set -eu

if [ "$1" = --test ]; then
  shift
  if [ "$(id -u)" != 0 ]; then
    echo "real systemd skipped: not running as root"
    exit 0
  fi
  for tool in debootstrap systemd-nspawn; do
    if ! command -v "$tool" >/dev/null; then
      echo "real systemd skipped: $tool is not installed"
      exit 0
    fi
  done
fi
cache=$1
bin=$2
set --
for prog in core tarnik-fixture tarnik-web; do
  if [ -e "$bin/$prog" ]; then set -- "$@" "$bin/$prog"; fi
done
mkdir -p "$cache"
root=$cache/root
stamp=$cache/root.stamp

# The package of each shared library a program needs, as dpkg knows it
# (/lib and /usr/lib are the same folder on Debian 12): one dpkg call for all.
libpackages() {
  for prog in "$@"; do
    ldd "$prog" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }'
  done | sort -u | while read -r lib; do
    echo "$lib"
    echo "/usr$lib"
    echo "${lib#/usr}"
    readlink -f "$lib"
  done | sort -u | xargs dpkg -S 2>/dev/null | awk -F': ' '$2 ~ /^\// { gsub(/:[a-z0-9]+/, "", $1); print $1 }' | tr ', ' '\n\n' |
    grep -v '^$' | sort -u
}

# The Debian mirror this machine's own package sources use.
mirror() {
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      /^deb[ \t]/ { for (i = 2; i <= NF; i++) if ($i ~ /^https?:\/\//) { print $i; break } }
      /^URIs:/ { for (i = 2; i <= NF; i++) print $i }
    ' "$f"
  done | grep -E '^https?://[^ ]*/debian/?$' | head -n 1
}

packages="systemd dbus procps curl $(libpackages "$@" | tr '\n' ' ')"
want="bookworm minbase $(echo "$packages" | tr ' ' '\n' | grep -v '^$' | sort -u | tr '\n' ' ')"

exec 9>"$cache/root.lock"
flock 9
if [ -d "$root" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "$root"
  exit 0
fi

url=$(mirror)
if [ -z "$url" ]; then
  echo "root.sh: no Debian mirror found in /etc/apt/sources.list*" >&2
  exit 1
fi
include=$(echo "$packages" | tr ' ' '\n' | grep -v '^$' | sort -u | paste -sd, -)
echo "root.sh: building the container root in $root from $url with $include (a few minutes, once)" >&2
rm -rf "$root.new" "$stamp"
debootstrap --variant=minbase --include="$include" bookworm "$root.new" "$url" >"$cache/debootstrap.log" 2>&1 || {
  echo "root.sh: debootstrap failed; see $cache/debootstrap.log" >&2
  tail -n 20 "$cache/debootstrap.log" >&2
  exit 1
}
# No log-in prompts on the console; the tests enter with nsenter.
rm -f "$root.new/etc/systemd/system/getty.target.wants/"* 2>/dev/null || true
rm -rf "$root"
mv "$root.new" "$root"
echo "$want" >"$stamp"
echo "$root"
