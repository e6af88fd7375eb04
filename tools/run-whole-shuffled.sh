#!/usr/bin/env bash
# Runs every test executable of a build folder whole, as one process, in a
# shuffled order, each in a fresh folder of its own: a test must not lean on
# what another left behind. JOBS programs run at once (default: the cores).
# A program named in WHOLE_SHUFFLED_SHARDS ("NAME=N ...", default
# "test_platform_dshow_long=4") runs as N processes instead, GoogleTest's
# shards of it (NAME_1ofN ...), each whole and shuffled: every test runs in
# exactly one of them, beside the other programs.
#
# A program passes only when GoogleTest says its run ended: one that exits
# before its last test, with status 0 too, fails. A program that fails keeps
# its whole output in BUILD_DIR/whole-shuffled-logs/NAME.txt, and what names
# the fault is shown here: its failing cases, the case running when it
# stopped, each sanitizer report's kind, access and first frames, and the
# seed with the command that replays its order. A
# program still running after WHOLE_SHUFFLED_TIMEOUT seconds (default 1200)
# is stopped and fails; a folder with no test program fails too.
# WHOLE_SHUFFLED_FILTER, when set, is every program's --gtest_filter;
# WHOLE_SHUFFLED_ONLY, when set, names the only programs that run.
# Usage: tools/run-whole-shuffled.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
jobs=${JOBS:-$(nproc)}
# Three times the whole sanitized run on two busy cores (about six minutes):
# a limit near a program's time would fail a slow machine, not a hung test.
limit=${WHOLE_SHUFFLED_TIMEOUT:-1200}
filter=()
[ -n "${WHOLE_SHUFFLED_FILTER:-}" ] && filter=("--gtest_filter=$WHOLE_SHUFFLED_FILTER")
# The movie layer's long tests play files of tens to hundreds of MB through:
# one process of them all took 11 minutes under the sanitizers on two busy
# cores, longer than the rest of the run.
declare -A shards=()
for s in ${WHOLE_SHUFFLED_SHARDS-test_platform_dshow_long=4}; do
  shards[${s%%=*}]=${s#*=}
done
logs=$build/whole-shuffled-logs
rm -rf "$logs"
mkdir -p "$logs"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

# The sanitizer options this run was given, for the command that replays it.
rerun_env=""
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
  [ -n "${!v:-}" ] && rerun_env+="$(printf '%q' "$v=${!v}") "
done

# What names a failure, from a program's output: the sanitizers' reports
# (their kind, the access, the first frames of each stack and the test's own
# frame further down), gtest's failures and failed cases, and the case that
# was running when the program stopped.
summarize() {
  awk '
    # At most 150 lines of reports and failures, the first 8 leaks of a
    # leak report (the largest: the sanitizer lists them by size) and 20
    # summary lines; the whole output holds the rest.
    function out(line) { if (shown < 150) { print line; shown++ } else omitted++ }
    function flush_frames() { if (skipped > 0) out("      ... " skipped " more frames"); skipped = 0 }
    /==[0-9]+==(ERROR|WARNING): [A-Za-z]+Sanitizer/ || /^WARNING: ThreadSanitizer/ || / runtime error: / {
      flush_frames(); out($0); frames = 0; past_test = 0; hidden = 0; in_report = 1; next
    }
    in_report && /^(Direct|Indirect) leak of/ {
      flush_frames(); frames = 0; past_test = 0
      hidden = ++leaks > 8
      if (hidden) hidden_leaks++; else out($0)
      next
    }
    in_report && (/^(READ|WRITE) of size/ || /^(freed|previously allocated|allocated) by thread/ || \
                  /is located .* (region|variable)/ || /^ *(Previous|Write|Read|Atomic).* of size .* by/) {
      flush_frames(); out($0); frames = 0; past_test = 0; next
    }
    in_report && /^ *#[0-9]+ / {
      if (past_test || hidden) next
      if (frames < 6 || /TestBody|_Test::SetUp|_Test::TearDown/) { if (frames >= 6) flush_frames(); out($0) } else skipped++
      # What lies below the test'"'"'s own frame is gtest'"'"'s.
      if (/TestBody|_Test::SetUp|_Test::TearDown/) { skipped = 0; past_test = 1 }
      frames++; next
    }
    /^SUMMARY: / {
      flush_frames(); in_report = 0; hidden = 0
      if (summaries++ < 20) print; else omitted++
      next
    }
    /: Failure$/ { failure_lines = 4 }
    /^\[/ { failure_lines = 0 }
    failure_lines > 0 { out($0); failure_lines--; next }
    /^\[ RUN      \] / { running = substr($0, 14) }
    /^\[       OK \] / || /^\[  FAILED  \] / || /^\[  SKIPPED \] / {
      name = substr($0, 14); sub(/ \([0-9]+ ms\)$/, "", name); sub(/, where .*$/, "", name)
      if (name == running) running = ""
      if (/^\[  FAILED  \] / && name ~ /^[^ ]+$/ && !(name in failed)) { failed[name] = 1; order[++nfailed] = name }
    }
    END {
      flush_frames()
      if (hidden_leaks > 0) print "... " hidden_leaks " more leaks, smaller ones, in the whole output"
      if (omitted > 0) print "... " omitted " more lines of reports and failures in the whole output"
      for (i = 1; i <= nfailed && i <= 50; i++) print "failed case: " order[i]
      if (nfailed > 50) print "... " nfailed - 50 " more failed cases in the whole output"
      if (running != "") print "running when it stopped: " running
    }
  ' "$1"
}

# One program, or shard SHARD (from 0) of SHARDS of it: its output is kept
# and summed up only when it fails.
run_one() {
  set +e
  local t=$1 shard=$2 count=$3 name dir log status start elapsed why seed sharding=()
  name=$(basename "$t")
  if [ "$count" -gt 1 ]; then
    name+="_$((shard + 1))of$count"
    sharding=(GTEST_TOTAL_SHARDS="$count" GTEST_SHARD_INDEX="$shard")
  fi
  dir=$(mktemp -d)
  log=$logs/$name.txt
  # GoogleTest writes this file as its tests start and removes it once they
  # have all run: left behind, the program ended early, whatever its status.
  # Made here first, so a program that never reached its tests is caught too.
  unfinished=$results/$name.unfinished
  : > "$unfinished"
  start=$(date +%s)
  # timeout stops the program's whole process group, its servers and children
  # too, and with KILL: a program on SDL takes TERM as a request to quit,
  # which a hung one never reads.
  (cd "$dir" && exec env "${sharding[@]}" TEST_PREMATURE_EXIT_FILE="$unfinished" \
    timeout -s KILL "$limit" "$t" --gtest_shuffle "${filter[@]}") > "$log" 2>&1
  status=$?
  elapsed=$(($(date +%s) - start))
  rm -rf "$dir"
  if [ "$status" -eq 0 ] && [ -e "$unfinished" ]; then
    status=ended-early
  fi
  rm -f "$unfinished"
  if [ "$status" = 0 ]; then
    echo "whole and shuffled: $name passed ($elapsed s)"
    rm -f "$log"
    touch "$results/$name.passed"
    return
  fi
  if [ "$status" = ended-early ]; then
    why="ended before its tests did, with exit status 0"
  elif [ "$status" -eq 137 ] && [ "$elapsed" -ge "$limit" ]; then
    why="stopped: no end within WHOLE_SHUFFLED_TIMEOUT=$limit s"
  elif [ "$status" -gt 128 ]; then
    why="killed by signal SIG$(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
  else
    why="exit status $status"
  fi
  seed=$(grep -a -m1 -o "Randomizing tests' orders with a seed of [0-9]*" "$log" | grep -o '[0-9]*$')
  {
    echo "whole and shuffled: $name FAILED ($why, after $elapsed s); the whole output: $log"
    summarize "$log" | sed "s/^/  $name: /"
    echo "  $name: rerun in this order: (cd \$(mktemp -d) && ${rerun_env}${sharding:+${sharding[*]} }SDL_VIDEODRIVER=offscreen" \
      "SDL_AUDIODRIVER=dummy $(printf '%q' "$t") --gtest_shuffle --gtest_random_seed=${seed:-?}${filter:+ $(printf '%q' "${filter[0]}")})"
  } | flock "$results" cat
  echo "$why" > "$results/$name.failed"
}

# The slowest programs start first, so none of them ends the run alone.
slowest=(test_api test_game test_platform_dshow_long test_movie test_sound test_network test_graphics
  test_graphics_font test_platform_dshow)
programs=()
for name in "${slowest[@]}"; do programs+=("$build/tests/$name"); done
for t in "$build"/tests/test_*; do
  [[ " ${slowest[*]} " == *" $(basename "$t") "* ]] || programs+=("$t")
done
started=0
for t in "${programs[@]}"; do
  if ! [ -f "$t" ] || ! [ -x "$t" ]; then continue; fi
  if [ -n "${WHOLE_SHUFFLED_ONLY:-}" ] && [[ " $WHOLE_SHUFFLED_ONLY " != *" $(basename "$t") "* ]]; then continue; fi
  count=${shards[$(basename "$t")]:-1}
  for ((shard = 0; shard < count; shard++)); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$t" "$shard" "$count" &
    started=$((started + 1))
  done
done
wait
if [ "$started" -eq 0 ]; then
  echo "shuffled: no test program in $build/tests: nothing was checked"
  exit 1
fi
passed=$(find "$results" -name '*.passed' | wc -l)
failed=$(find "$results" -name '*.failed' | wc -l)
echo "shuffled: $passed passed, $failed failed"
# Named again last: a failure's own output may lie far above, among the lines
# of a phase that runs beside this one.
for f in "$results"/*.failed; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .failed)
  echo "shuffled: $name FAILED ($(cat "$f")), its summary above, its output in $logs/$name.txt"
done
[ "$failed" -eq 0 ] && [ "$passed" -eq "$started" ]
