#!/bin/sh
# Runs a command with a configuration folder of its own, empty at the start
# and removed at the end: remembered settings never pass from one test run
# to the next, nor into the user's own folder.
#   fresh-config.sh COMMAND [ARGUMENT...]
dir=$(mktemp -d) || exit 1
XDG_CONFIG_HOME=$dir "$@"
status=$?
rm -rf "$dir"
exit $status
