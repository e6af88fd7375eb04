#!/usr/bin/env bash
# The removals of `make test` and `make clean` in a checkout whose path holds
# a space and a non-ASCII character, beside a folder named by the path's
# first word: they empty the checkout's build folders and nothing else. The
# checkout is a repository of the Makefile and tools/ with a few committed
# sources, and the phases of `make test` are stubbed out (PHASE=true): only
# its removals run. A path the Makefile's quoting or CMake cannot carry is
# refused before anything runs; a checkout configured in its own folder, and
# a BUILD naming a folder of sources, are never removed.
# Usage: tests/tools/removals_check.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
logs=$(mktemp -d)
template=$(mktemp -d)
trap 'rm -rf "$work" "$logs" "$template"' EXIT
decoy="$work/zärvo"
# Checkouts beside the copy, each a repository configured in its own folder
# (so the guard takes anything in them for a build folder's), named as the
# shell or CMake reads the refused paths below: each such path names one of
# them (CMake's globs take zar[v]o, zar*o and zar?o for zarvo, its lists
# zar;vo for zar).
siblings=("zar 2" "zarvo 2" 'zar\vo 2' zarvo 'out\ build' zar)

# The checkout every check copies: the Makefile and tools/ with a file in
# tests/ and platform/, committed, and an uncommitted one in data/.
mkdir -p "$template/tools" "$template/tests" "$template/platform" "$template/data"
cp "$src/Makefile" "$template/"
cp "$src"/tools/*.sh "$template/tools/"
echo test > "$template/tests/KEEP_test.cpp"
echo platform > "$template/platform/KEEP.cpp"
git -C "$template" init -q --template=
git -C "$template" add .
git -C "$template" -c user.name=check -c user.email=check@localhost -c commit.gpgsign=false \
  commit -q --no-verify -m sources
echo keep > "$template/data/KEEP.txt"

failures=0
fail() {
  failures=$((failures + 1))
  echo "FAILED: $*"
}
# Each check starts from a fresh checkout (named by its argument, "zärvo 2"
# by default) with an uncommitted note and a clone of another project in it,
# its build folders (build-example is the Makefile's, beside build, and not
# configured), a build folder out of the tree with its shared media, the
# folder beside the checkout and the configured siblings, each a repository.
setup() {
  checkout="$work/${1:-zärvo 2}"
  rm -rf "$work"
  mkdir -p "$work"
  cp -a "$template" "$checkout"
  local dir dirs=("$decoy" "$work/out build/shared-media" "$checkout/notes" "$checkout/vendor/lib/.git")
  for dir in build build/shared-media build-example build-asan build-tsan build-bench; do
    dirs+=("$checkout/$dir")
  done
  for dir in "${siblings[@]}"; do
    dirs+=("$work/$dir/build/shared-media" "$work/$dir/.git")
  done
  mkdir -p "${dirs[@]}"
  echo draft > "$checkout/notes/draft.txt"
  echo lib > "$checkout/vendor/lib/lib.c"
  echo "ref: refs/heads/main" > "$checkout/vendor/lib/.git/HEAD"
  echo keep > "$decoy/KEEP.txt"
  for dir in build build/shared-media build-example build-asan build-tsan build-bench; do
    echo made > "$checkout/$dir/made.txt"
  done
  for dir in build build-asan build-tsan build-bench; do
    : > "$checkout/$dir/CMakeCache.txt"
  done
  : > "$work/out build/CMakeCache.txt"
  echo made > "$work/out build/shared-media/made.txt"
  for dir in "${siblings[@]}"; do
    : > "$work/$dir/CMakeCache.txt"
    echo "ref: refs/heads/main" > "$work/$dir/.git/HEAD"
    echo keep > "$work/$dir/build/shared-media/KEEP.txt"
  done
}
# make with only this test's variables: none of the calling make's (BUILD=,
# MAKEFLAGS) reaches the copy.
run_make() {
  (cd "$checkout" && env -i PATH="$PATH" HOME="$HOME" make --no-print-directory "$@") > "$logs/make.txt" 2>&1
}
# Every folder and file under the work folder, with each file's size: what a
# refused run must leave as it was.
snapshot() {
  find "$work" -mindepth 1 \( -type d -printf '%P/\n' \) -o -printf '%P %s\n' | sort
}
expect_kept() {
  for path in "$@"; do
    [ -e "$path" ] || fail "$what: removed '$path', which it must leave"
  done
}
expect_gone() {
  for path in "$@"; do
    [ ! -e "$path" ] || fail "$what: left '$path'"
  done
}

what="make test PHASE=true"
setup
run_make test PHASE=true || fail "$what: exit status $?: $(cat "$logs/make.txt")"
expect_gone "$checkout/build/shared-media"
expect_kept "$decoy/KEEP.txt" "$checkout/build/made.txt" "$checkout/data/KEEP.txt" "$checkout/Makefile"

what="make clean"
setup
run_make clean || fail "$what: exit status $?: $(cat "$logs/make.txt")"
expect_gone "$checkout/build" "$checkout/build-example" "$checkout/build-asan" "$checkout/build-tsan" \
  "$checkout/build-bench"
expect_kept "$decoy/KEEP.txt" "$checkout/data/KEEP.txt" "$checkout/Makefile"

what="make clean BUILD=<a build folder outside the checkout>"
setup
run_make clean "BUILD=$work/out build" || fail "$what: exit status $?: $(cat "$logs/make.txt")"
expect_gone "$work/out build" "$checkout/build-asan"
expect_kept "$decoy/KEEP.txt" "$checkout/data/KEEP.txt"

# cmake . or `make build BUILD=.` leaves a CMakeCache.txt at the checkout's
# root: the checkout is then a build folder, but still not to be removed.
what="make clean BUILD=. in a checkout configured in its own folder"
setup
touch "$checkout/CMakeCache.txt"
echo draft > "$checkout/uncommitted.txt"
! run_make clean BUILD=. || fail "$what: not refused"
grep -q "^remove-build-files: refused '\.': it is the checkout .*nothing removed$" "$logs/make.txt" &&
  grep -q "to clean a build configured in the checkout's own folder" "$logs/make.txt" ||
  fail "$what: the refusal and how to clean such a build not said: $(cat "$logs/make.txt")"
expect_kept "$checkout/.git/HEAD" "$checkout/uncommitted.txt" "$checkout/CMakeCache.txt" "$checkout/Makefile" \
  "$checkout/build/made.txt" "$checkout/build-asan/made.txt" "$checkout/data/KEEP.txt"

# make runs the recipe line holding $(MAKE) under -n, for the sub-makes to
# print theirs: the removals on it must only be printed.
what="make -n test"
setup
before=$(snapshot)
run_make -n test || fail "$what: exit status $?: $(cat "$logs/make.txt")"
grep -q "remove-build-files.sh .*/build/shared-media" "$logs/make.txt" ||
  fail "$what: the removal not printed: $(cat "$logs/make.txt")"
[ "$(snapshot)" = "$before" ] ||
  fail "$what: changed files: $(diff <(echo "$before") <(snapshot) | grep '^[<>]' | head -5 | tr '\n' ' ')"

# BUILD naming a folder of sources, configured by CMake or not (`make build
# BUILD=tests` configures the tests' folder; the second field names the
# folder holding a CMakeCache.txt, . the checkout): `make clean` refuses it,
# naming it, and removes nothing, there or in the other build folders it
# names.
while IFS='|' read -r build configured; do
  setup
  [ -z "$configured" ] || touch "$checkout/$configured/CMakeCache.txt"
  what="make clean BUILD=$build${configured:+, $configured configured}"
  before=$(snapshot)
  ! run_make clean "BUILD=$build" || fail "$what: not refused"
  grep -q "^remove-build-files: refused '$build': .*nothing removed$" "$logs/make.txt" ||
    fail "$what: the refused folder not named: $(cat "$logs/make.txt")"
  [ "$(snapshot)" = "$before" ] ||
    fail "$what: changed files: $(diff <(echo "$before") <(snapshot) | grep '^[<>]' | head -5 | tr '\n' ' ')"
done <<'CASES'
tests|
tests|tests
platform|
.git|
notes|
notes|.
vendor|vendor
CASES

# Where nothing was built yet, `make test` and `make clean` have nothing to
# remove, and say nothing of it.
what="make test PHASE=true and make clean before any build"
setup
rm -rf "$checkout"/build*
for target in "test PHASE=true" clean; do
  read -r -a args <<< "$target"
  run_make "${args[@]}" || fail "$what: make ${args[*]}: exit status $?: $(cat "$logs/make.txt")"
  ! grep -q "^remove-build-files:" "$logs/make.txt" || fail "$what: make ${args[*]}: $(cat "$logs/make.txt")"
done

# An absolute BUILD keeps the shared media in it: the stubbed phases write
# down the folder handed to the tests.
what="make test BUILD=<a build folder outside the checkout>"
setup
printf '#!/bin/sh\necho "$ZARVO_SHARED_MEDIA" >> shared-media.txt\n' > "$checkout/tools/phase-stub.sh"
chmod +x "$checkout/tools/phase-stub.sh"
run_make test PHASE=tools/phase-stub.sh "BUILD=$work/out build" ||
  fail "$what: exit status $?: $(cat "$logs/make.txt")"
[ "$(sort -u "$checkout/shared-media.txt")" = "$work/out build/shared-media" ] ||
  fail "$what: the tests were handed '$(sort -u "$checkout/shared-media.txt" | tr '\n' ' ')'"
expect_gone "$work/out build/shared-media"
expect_kept "$work/out build/CMakeCache.txt" "$checkout/build/shared-media/made.txt"

# A path holding a character the Makefile's double quotes or CMake cannot
# carry, as the checkout's path or as BUILD: each target is refused before
# anything runs, naming the character and the path, and leaves every file
# here as it was (the siblings the shell or CMake would name, the copy's
# own, and no file made by a backquoted command). BUILD is the value make
# hands the shell; <newline> stands for a newline. A refused run changes
# nothing: unless a case failed, the next one renames its checkout rather
# than making every file again.
reusable=
while IFS='|' read -r name dir build; do
  dir=${dir//<newline>/$'\n'}
  build=${build//<newline>/$'\n'}
  if [ -n "$reusable" ]; then
    [ "$work/$dir" = "$checkout" ] || mv -T -- "$checkout" "$work/$dir"
    checkout="$work/$dir"
  else
    setup "$dir"
  fi
  failed_before=$failures
  if [ -n "$build" ]; then
    targets=(clean)
    label=BUILD
    path="$work/${build//\$\$/\$}"
  else
    targets=("test PHASE=true" "-n test" clean run tsan)
    label="The checkout's path"
    path=$checkout
  fi
  for target in "${targets[@]}"; do
    read -r -a args <<< "$target"
    [ -z "$build" ] || args+=("BUILD=$work/$build")
    what="make ${args[*]} in '$checkout'"
    before=${after:-$(snapshot)}
    ! run_make "${args[@]}" || fail "$what: not refused"
    out=$(cat "$logs/make.txt")
    [[ $out == *"$label holds $name"* && $out == *"$path"* ]] ||
      fail "$what: the character and the path not said: $out"
    after=$(snapshot)
    [ "$after" = "$before" ] ||
      fail "$what: changed files: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | head -5 | tr '\n' ' ')"
  done
  after=
  reusable=
  [ "$failures" -ne "$failed_before" ] || reusable=yes
done <<'CASES'
a double quote|zar"vo 2|
a dollar sign|zar$vo 2|
a backquote|zar`cd ..&&touch OUTSIDE&&echo vo` 2|
a backslash|zar\\vo 2|
a single quote|zar'vo 2|
a semicolon (;)|zar;vo 2|
an opening bracket ([)|zar[v]o 2|
an asterisk (*)|zar*o 2|
a question mark (?)|zar?o 2|
a newline|zar<newline>vo 2|
a double quote|zärvo 2|out"" build
a dollar sign|zärvo 2|out$$x build
a backquote|zärvo 2|out`echo` build
a backslash|zärvo 2|out\\ build
a single quote|zärvo 2|out' build
a semicolon (;)|zärvo 2|zar;out build
an opening bracket ([)|zärvo 2|out[ ]build
an asterisk (*)|zärvo 2|out*build
a question mark (?)|zärvo 2|out?build
a newline|zärvo 2|zar<newline>out build
CASES

# The guard itself, as a split path or an empty variable would call it: a
# path outside the checkout and its build folders, the checkout itself or a
# folder holding it, even one configured by CMake (a CMakeCache.txt in the
# folder the second field names), is refused with the rest, and said so.
while IFS=';' read -r what configured paths; do
  setup
  [ -z "$configured" ] || touch "${configured//@/$work}/CMakeCache.txt"
  IFS='|' read -r -a args <<< "$paths"
  for i in "${!args[@]}"; do args[i]=${args[i]//@/$work}; done
  set +e
  (cd "$checkout" && tools/remove-build-files.sh "${args[@]}") > "$logs/guard.txt" 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "$what: not refused"
  grep -q "^remove-build-files: refused .*nothing removed$" "$logs/guard.txt" ||
    fail "$what: no refusal said: $(cat "$logs/guard.txt")"
  expect_kept "$decoy/KEEP.txt" "$checkout/build/made.txt" "$checkout/data/KEEP.txt" "$work/out build"
done <<'CASES'
the path's first word;;@/zärvo|2/build/shared-media
a build folder and the folder beside the checkout;;build|@/zärvo
the checkout itself;;.
the checkout itself, configured;@/zärvo 2;build|.
the checkout by its path from beside it, configured;@/zärvo 2;../zärvo 2
the checkout's parent;;..
the checkout's parent, configured;@;build|..
a path leading out of the checkout;;build/../../zärvo
an empty path;;|build
CASES

[ "$failures" -eq 0 ] && echo "removals: every check passed"
[ "$failures" -eq 0 ]
