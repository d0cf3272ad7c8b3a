#!/bin/sh
# Runs a command in a network namespace of its own with only its loopback up,
# so tests that serve or dial the fixed control port can run side by side.
#   sh own-net.sh COMMAND [ARG...]
set -eu
exec unshare --net sh -c 'ip link set lo up && exec "$@"' own-net "$@"
