#!/usr/bin/env bash
# Runs every test executable of a build folder whole, as one process, in a
# shuffled order, each in a fresh folder of its own: a test must not lean on
# what another left behind. JOBS programs run at once (default: the cores).
# Usage: tools/run-whole-shuffled.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
jobs=${JOBS:-$(nproc)}
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# One program: its output is shown only when it fails.
run_one() {
  local t=$1 dir
  dir=$(mktemp -d)
  if (cd "$dir" && "$t" --gtest_shuffle > "$dir/output.txt" 2>&1); then
    echo "whole and shuffled: $(basename "$t") passed"
    touch "$results/$(basename "$t").passed"
  else
    {
      grep -a -m1 'Randomizing tests' "$dir/output.txt" || true
      grep -a -E '^\[  FAILED  \]|Failure' "$dir/output.txt" | head -40 || true
      tail -n 20 "$dir/output.txt"
      echo "whole and shuffled: $(basename "$t") FAILED"
    } | flock "$results" cat
    touch "$results/$(basename "$t").failed"
  fi
  rm -rf "$dir"
}

# The slowest programs start first, so none of them ends the run alone.
slowest=(test_api test_network test_game test_graphics test_movie test_sound test_graphics_font)
programs=()
for name in "${slowest[@]}"; do programs+=("$build/tests/$name"); done
for t in "$build"/tests/test_*; do
  [[ " ${slowest[*]} " == *" $(basename "$t") "* ]] || programs+=("$t")
done
for t in "${programs[@]}"; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
done
wait
passed=$(find "$results" -name '*.passed' | wc -l)
failed=$(find "$results" -name '*.failed' | wc -l)
echo "shuffled: $passed passed, $failed failed"
# Named again last: a failure's own output may lie far above, among the lines
# of a phase that runs beside this one.
for f in "$results"/*.failed; do
  [ -e "$f" ] && echo "shuffled: $(basename "$f" .failed) FAILED, its output above"
done
[ "$failed" -eq 0 ]
