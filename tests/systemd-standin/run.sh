#!/bin/sh
# Runs a command with a stand-in systemd: /run/systemd/system exists, unit
# files go to a private /etc/systemd/system, and the systemctl first on PATH
# is ours (systemctl.cjs). Every mount lives in a mount namespace of its own,
# so the machine's own systemd folders are never touched.
#   sh run.sh COMMAND [ARG...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)

# Not yet in a mount namespace of our own (as when `unshare` started us, our
# parent then sits in the one we came from): enter one. A parent we cannot
# look at proves nothing, so then we enter one too, and check that it is new.
self=$(readlink /proc/self/ns/mnt)
if [ -n "${TARNIK_STAND_IN_OUTER_NS:-}" ]; then
  if [ "$TARNIK_STAND_IN_OUTER_NS" = "$self" ]; then
    echo "stand-in systemd: no mount namespace of our own; refusing to mount" >&2
    exit 1
  fi
  unset TARNIK_STAND_IN_OUTER_NS
else
  parent=$(readlink /proc/$PPID/ns/mnt 2>/dev/null || true)
  if [ -z "$parent" ] || [ "$parent" = "$self" ]; then
    TARNIK_STAND_IN_OUTER_NS=$self exec unshare --mount --propagation private sh "$0" "$@"
  fi
fi

mkdir -p /run/systemd /etc/systemd/system
mount -t tmpfs -o mode=0755 stand-in-systemd /run/systemd
mkdir -p /run/systemd/system /run/systemd/stand-in/units
mount --bind /run/systemd/stand-in/units /etc/systemd/system

PATH="$here/bin:$PATH"
export PATH

# Whatever the command left running is stopped, as a shutdown would; the host
# would otherwise outlive the namespace and keep the control port.
cleanup() {
  for unit in $(systemctl list-started); do
    echo "stand-in systemd: stopping $unit, left running" >&2
    systemctl stop "$unit" || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

status=0
"$@" || status=$?
exit $status
