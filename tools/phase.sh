#!/usr/bin/env bash
# Runs one phase of `make test` and prints its time as it ends, so a change
# that makes the run late shows in its own log. Usage: tools/phase.sh NAME COMMAND...
set -uo pipefail
name=$1
shift
start=$(date +%s)
"$@"
status=$?
echo "phase $name: $(($(date +%s) - start)) s$([ $status -eq 0 ] || echo ", failed ($status)")"
exit $status
