#!/bin/sh
# lintian over the two Debian packages: fails on any error and on any tag,
# even an informational one, about manual pages or hardening; lists the rest.
# Then hardening-check (devscripts) over the programs they install: built with
# Debian's hardening flags, every one of its checks passes but control-flow
# protection, whose mark no program linked on Debian 12 can have (the C
# library's start files lack it).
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
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for name in tarnik tarnik-gui; do
  deb=$dir/${name}_${version}_amd64.deb
  out=$(lintian --display-info --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges') || true
  echo "lintian $name:"
  [ -n "$out" ] && echo "$out" | sed 's/^/  /'
  if echo "$out" | grep -q '^E: '; then
    status=1
  fi
  if echo "$out" | grep -Eq '^[EWI]: [^ ]+ [^ ]*(manual-page|manpage|hardening)'; then
    echo "  (a tag about manual pages or hardening)"
    status=1
  fi
  dpkg-deb -x "$deb" "$unpacked"
done
if command -v hardening-check >/dev/null; then
  for program in "$unpacked"/usr/lib/tarnik/*; do
    [ -x "$program" ] && file -b "$program" | grep -q ELF || continue
    if ! hardening-check --nocfprotection "$program"; then
      status=1
    fi
  done
else
  echo "hardening-check not installed (package devscripts): lintian's hardening tags only"
fi
exit $status
