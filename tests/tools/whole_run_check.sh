#!/usr/bin/env bash
# tools/run-whole-shuffled.sh over a stand-in test program (whole_run_stand_in.cpp),
# whole and in shards: a program or shard that ends early with status 0
# fails and names the test it was running, one whose tests all run passes.
# The silence limit is 4 s here: a program silent past it is stopped and
# named, one that runs past it in all but keeps printing passes.
# Usage: tests/tools/whole_run_check.sh STAND_IN_PROGRAM
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/run-whole-shuffled.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The script runs the programs named test_* in BUILD_DIR/tests.
mkdir -p "$work/build/tests"
ln -s "$(realpath "$1")" "$work/build/tests/test_stand_in"

failures=0
# Case: its name, the stand-in's shards, how it ends, the run's status, and
# the lines (extended regular expressions, |-separated) its output must hold.
while IFS=';' read -r name shards ending expected_status expected; do
  [ -n "$name" ] || continue
  set +e
  output=$(STAND_IN_ENDS=$ending WHOLE_SHUFFLED_SILENCE=4 WHOLE_SHUFFLED_SHARDS="test_stand_in=$shards" WHOLE_SHUFFLED_ONLY=test_stand_in \
    JOBS=4 "$script" "$work/build" 2>&1)
  status=$?
  set -e
  problems=()
  if { [ "$expected_status" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$expected_status" != 0 ] && [ "$status" -eq 0 ]; }; then
    problems+=("exit status $status, expected $([ "$expected_status" = 0 ] && echo 0 || echo 'a failure')")
  fi
  IFS='|' read -r -a lines <<< "$expected"
  for line in "${lines[@]}"; do
    grep -Eq -- "$line" <<< "$output" || problems+=("no line matching: $line")
  done
  if [ ${#problems[@]} -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAILED: $name"
    printf '  %s\n' "${problems[@]}"
    echo "  the script's output:"
    sed 's/^/    /' <<< "$output"
  else
    echo "passed: $name"
  fi
done <<'CASES'
whole, every test runs;1;;0;^shuffled: 1 passed, 0 failed$
whole, a test ends the program with status 0;1;in-test;1;test_stand_in FAILED \(ended before its tests did, with exit status 0|test_stand_in: running when it stopped: StandIn\.EndsTheProgram$|^shuffled: 0 passed, 1 failed$
whole, the program ends before its tests;1;before-tests;1;test_stand_in FAILED \(ended before its tests did|^shuffled: 0 passed, 1 failed$
four shards, every test runs;4;;0;^shuffled: 4 passed, 0 failed$
four shards, a test ends its shard with status 0;4;in-test;1;test_stand_in_[1-4]of4 FAILED \(ended before its tests did|running when it stopped: StandIn\.EndsTheProgram$|^shuffled: 3 passed, 1 failed$
whole, a test hangs past the silence limit;1;hangs;1;test_stand_in FAILED \(stopped: no test line for WHOLE_SHUFFLED_SILENCE=4 s, in StandIn\.Hangs, after [4-9] s\)|running when it stopped: StandIn\.Hangs$|^shuffled: test_stand_in FAILED \(stopped: no test line for WHOLE_SHUFFLED_SILENCE=4 s, in StandIn\.Hangs\)|^shuffled: 0 passed, 1 failed$
whole, 5.5 s of tests past the silence limit, each well within it;1;slow;0;^whole and shuffled: test_stand_in passed|^shuffled: 1 passed, 0 failed$
CASES

# Shards dealt by a table of costs, one test in it far dearer than the rest
# and some left out of it: every test runs once, the dear one in a shard of
# its own; with more shards than tests, the shards left empty run none.
mkdir -p "$work/costs"
{
  echo "100 Cases/StandIn.Passes/3"
  for i in 0 1 2 4 5 6; do echo "1 Cases/StandIn.Passes/$i"; done
  echo "2 StandIn.Hangs"
} > "$work/costs/test_stand_in.txt"
for shards in 4 20; do
  record=$work/record$shards
  set +e
  output=$(STAND_IN_RECORD=$record WHOLE_SHUFFLED_COSTS="$work/costs" WHOLE_SHUFFLED_SHARDS="test_stand_in=$shards" \
    WHOLE_SHUFFLED_ONLY=test_stand_in JOBS=4 "$script" "$work/build" 2>&1)
  status=$?
  set -e
  problems=()
  [ "$status" -eq 0 ] || problems+=("exit status $status, expected 0")
  grep -q "^shuffled: $shards passed, 0 failed$" <<< "$output" || problems+=("not $shards shards passed")
  [ "$(cut -d' ' -f2 "$record" | sort | uniq -c | awk '$1 == 1' | wc -l)" -eq 13 ] && [ "$(wc -l < "$record")" -eq 13 ] ||
    problems+=("not each of the 13 tests once: $(cut -d' ' -f2 "$record" | sort | uniq -c | tr '\n' ' ')")
  dear=$(awk '$2 == "Cases/StandIn.Passes/3" { print $1 }' "$record")
  [ "$(awk -v p="$dear" '$1 == p' "$record" | wc -l)" -eq 1 ] || problems+=("the dear test shared its shard")
  if [ ${#problems[@]} -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAILED: $shards shards dealt by their costs"
    printf '  %s\n' "${problems[@]}"
    sed 's/^/    /' <<< "$output"
  else
    echo "passed: $shards shards dealt by their costs"
  fi
done
[ "$failures" -eq 0 ]
