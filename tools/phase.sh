#!/usr/bin/env bash
# Runs one phase of `make test` and prints its time as it ends, so a change
# that makes the run late shows in its own log. The CPU time beside it tells
# whether the phase kept its cores busy. Phases run side by side, so every
# line of a phase's output starts with the phase's name.
# Usage: tools/phase.sh NAME COMMAND...
set -uo pipefail
name=$1
shift
start=$(date +%s)
"$@" 2>&1 | sed -u "s/^/$name| /"
status=${PIPESTATUS[0]}
# Children's user and system time: the second line of `times`, which must run
# in this shell, not in a subshell of its own.
times_file=$(mktemp)
times > "$times_file"
cpu=$(sed -n 2p "$times_file" | awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, t, "m"); n += t[1] * 60 + t[2] } printf "%d", n }')
rm -f "$times_file"
echo "phase $name: $(($(date +%s) - start)) s, $cpu CPU-s$([ "$status" -eq 0 ] || echo ", failed ($status)")"
exit "$status"
