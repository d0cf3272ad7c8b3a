#!/bin/sh
# Runs a test of the Windows build in the Wine lane CTest hands it: each lane
# is a network namespace with a Wine prefix and server of its own, so tests
# on the control port and the service manager run side by side, one per lane
# (scripts/test-windows.sh makes the lanes). With no lane given, the command
# runs in the Wine of the caller.
#   sh wine-lane.sh COMMAND [ARG...]
set -eu
# CTest names the lane as "id:N,slots:1".
lane=${CTEST_RESOURCE_GROUP_0_LANES:-}
if [ -n "$lane" ] && [ -n "${TARNIK_WINE_LANES:-}" ]; then
  id=${lane#id:}
  id=${id%%,*}
  WINEPREFIX=$TARNIK_WINE_LANES/$id
  export WINEPREFIX
  set -- nsenter --net="/run/netns/tarnik-wine-$id" -- "$@"
fi
# The output goes through a file: a Wine process that hangs in its start-up
# after its parent ended it keeps every descriptor it inherited, and on
# CTest's own pipe it would hold the test open until its time limit.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
rc=0
"$@" >"$out" 2>&1 </dev/null || rc=$?
cat "$out"
exit $rc
