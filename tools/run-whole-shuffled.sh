#!/usr/bin/env bash
# Runs every test executable of a build folder whole, as one process, in a
# shuffled order, each in a fresh folder of its own: a test must not lean on
# what another left behind. JOBS programs run at once (default: the cores).
# A program named in WHOLE_SHUFFLED_SHARDS ("NAME=N ...", default
# "test_platform_dshow_long=4") runs as N processes instead (NAME_1ofN ...),
# each whole and shuffled: every test runs in exactly one of them, beside the
# other programs. Where WHOLE_SHUFFLED_COSTS (default tools/test-costs) holds
# NAME.txt, a line "SECONDS TEST" for each test, the tests are dealt to the
# shards by those costs, the dearest first to the shard with the least, a
# test missing from it at the table's mean; without one, GoogleTest deals
# them by their index.
#
# A program passes only when GoogleTest says its run ended: one that exits
# before its last test, with status 0 too, fails. A program that fails keeps
# its whole output in BUILD_DIR/whole-shuffled-logs/NAME.txt, and what names
# the fault is shown here: its failing cases, the case running when it
# stopped, each sanitizer report's kind, access and first frames, and the
# seed with the command that replays its order. A
# program that prints no line of GoogleTest's for WHOLE_SHUFFLED_SILENCE
# seconds (default 1200) is stopped and fails, naming the test it was in; one
# that goes on printing them runs as long as it needs. A folder with no test
# program fails too.
# WHOLE_SHUFFLED_FILTER, when set, is every program's --gtest_filter;
# WHOLE_SHUFFLED_ONLY, when set, names the only programs that run.
# Usage: tools/run-whole-shuffled.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
jobs=${JOBS:-$(nproc)}
# GoogleTest prints a line as each test starts and ends, so a program silent
# this long is in one test that long: four times the slowest test seen on
# two loaded cores (296 s). A limit on the whole program's time stopped
# progressing runs on slow machines: a program's time grows with its tests
# and the machine's load, a test's far less.
silence=${WHOLE_SHUFFLED_SILENCE:-1200}
poll=$((silence >= 60 ? 5 : 1))
filter=()
[ -n "${WHOLE_SHUFFLED_FILTER:-}" ] && filter=("--gtest_filter=$WHOLE_SHUFFLED_FILTER")
# The movie layer's long tests play files of tens to hundreds of MB through:
# one process of them all took 11 minutes under the sanitizers on two busy
# cores, longer than the rest of the run.
declare -A shards=()
for s in ${WHOLE_SHUFFLED_SHARDS-test_platform_dshow_long=4}; do
  shards[${s%%=*}]=${s#*=}
done
costs=${WHOLE_SHUFFLED_COSTS:-$(cd "$(dirname "$0")" && pwd)/test-costs}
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

# Stops the process group PID (the program, its servers and children) once
# LOG has gained no GoogleTest line for the silence limit, after writing FLAG.
# KILL: a program on SDL takes TERM as a request to quit, which a hung one
# never reads.
watch_silence() {
  local pid=$1 log=$2 flag=$3 size=-1 now_size lines=-1 now_lines since
  since=$(date +%s)
  while sleep "$poll"; do
    now_size=$(stat -c %s "$log" 2>/dev/null || echo 0)
    if [ "$now_size" != "$size" ]; then
      size=$now_size
      now_lines=$(grep -ac '^\[' "$log" || true)
      if [ "$now_lines" != "$lines" ]; then
        lines=$now_lines
        since=$(date +%s)
        continue
      fi
    fi
    if [ $(($(date +%s) - since)) -ge "$silence" ]; then
      : > "$flag"
      kill -KILL -- "-$pid" 2>/dev/null
      return
    fi
  done
}

# Deals the tests of program T to COUNT shards by the costs in TABLE: writes
# each shard's --gtest_filter to OUT.1 ... OUT.COUNT; false when the program
# lists no test. GoogleTest's own sharding deals by index, and the long
# program's heavy tables then ended in one shard minutes after the others.
deal() {
  local t=$1 count=$2 table=$3 out=$4
  (cd "$(mktemp -d)" && trap 'rm -rf "$PWD"' EXIT && "$t" --gtest_list_tests "${filter[@]}") 2>/dev/null |
    awk -v table="$table" '
      BEGIN { while ((getline line < table) > 0) if (split(line, f, " ") == 2 && f[1] ~ /^[0-9.]+$/) { cost[f[2]] = f[1]; sum += f[1]; n++ } }
      /^[^ ]/ { suite = $1; next }
      /^  [^ #]/ { name = suite $1; print (name in cost ? cost[name] : (n ? sum / n : 1)), name }' |
    sort -k1,1gr -k2 | awk -v count="$count" -v out="$out" '
      { best = 1; for (i = 2; i <= count; i++) if (load[i] < load[best]) best = i
        load[best] += $1; names[best] = names[best] (names[best] == "" ? "" : ":") $2; dealt++ }
      END { for (i = 1; i <= count; i++) print names[i] > (out "." i); exit dealt == 0 }'
}

# One program, or shard SHARD (from 0) of SHARDS of it: its output is kept
# and summed up only when it fails.
run_one() {
  set +e
  local t=$1 shard=$2 count=$3 dealt=$4 name dir log status start elapsed why seed pid watcher silent sharding=()
  local filter=("${filter[@]}")
  name=$(basename "$t")
  if [ "$count" -gt 1 ]; then
    name+="_$((shard + 1))of$count"
    if [ -n "$dealt" ]; then
      filter=("--gtest_filter=$(cat "$dealt.$((shard + 1))")")
      # An empty filter is GoogleTest's every test.
      if [ "$filter" = --gtest_filter= ]; then
        echo "whole and shuffled: $name passed (no test dealt to it)"
        touch "$results/$name.passed"
        return
      fi
    else
      sharding=(GTEST_TOTAL_SHARDS="$count" GTEST_SHARD_INDEX="$shard")
    fi
  fi
  dir=$(mktemp -d)
  log=$logs/$name.txt
  # GoogleTest writes this file as its tests start and removes it once they
  # have all run: left behind, the program ended early, whatever its status.
  # Made here first, so a program that never reached its tests is caught too.
  unfinished=$results/$name.unfinished
  : > "$unfinished"
  silent=$results/$name.silent
  start=$(date +%s)
  # In a session of its own, its process group is the program's: the watcher
  # stops its servers and children with it.
  (cd "$dir" && exec setsid -w env "${sharding[@]}" TEST_PREMATURE_EXIT_FILE="$unfinished" \
    "$t" --gtest_shuffle "${filter[@]}") > "$log" 2>&1 &
  pid=$!
  watch_silence "$pid" "$log" "$silent" > /dev/null 2>&1 &
  watcher=$!
  wait "$pid" 2>/dev/null
  status=$?
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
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
  elif [ "$status" -eq 137 ] && [ -e "$silent" ]; then
    why="stopped: no test line for WHOLE_SHUFFLED_SILENCE=$silence s, in $(awk '
      /^\[ RUN      \] / { running = substr($0, 14) }
      /^\[       OK \] / || /^\[  FAILED  \] / || /^\[  SKIPPED \] / { running = "" }
      END { print running == "" ? "no test" : running }' "$log")"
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
  dealt=""
  if [ "$count" -gt 1 ] && [ -f "$costs/$(basename "$t").txt" ] &&
    deal "$t" "$count" "$costs/$(basename "$t").txt" "$results/$(basename "$t").dealt"; then
    dealt=$results/$(basename "$t").dealt
  fi
  for ((shard = 0; shard < count; shard++)); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_one "$t" "$shard" "$count" "$dealt" &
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
