#!/bin/sh
# lintian over the two Debian packages: fails on any error, lists the warnings.
#   sh lintian.sh PACKAGES_DIR VERSION
set -eu
dir=$1 version=$2
for name in tarnik tarnik-gui; do
  deb=$dir/${name}_${version}_amd64.deb
  if [ ! -f "$deb" ]; then
    echo "package test skipped: no $deb (scripts/package.sh builds it)"
    exit 0
  fi
done
status=0
for name in tarnik tarnik-gui; do
  deb=$dir/${name}_${version}_amd64.deb
  out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
  echo "lintian $name:"
  [ -n "$out" ] && echo "$out" | sed 's/^/  /'
  if echo "$out" | grep -q '^E: '; then
    status=1
  fi
done
exit $status
