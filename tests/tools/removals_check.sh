#!/usr/bin/env bash
# The removals of `make test` and `make clean` in a checkout whose path holds
# a space and a non-ASCII character, beside a folder named by the path's
# first word: they empty the checkout's build folders and nothing else. The
# checkout is a copy of the Makefile and tools/, and the phases of `make
# test` are stubbed out (PHASE=true): only its removals run. A path the
# Makefile's quoting cannot carry is refused before anything runs, and a
# checkout configured in its own folder is never removed.
# Usage: tests/tools/removals_check.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
logs=$(mktemp -d)
trap 'rm -rf "$work" "$logs"' EXIT
decoy="$work/zärvo"
# Checkouts beside the copy, each configured in its own folder (so the guard
# takes anything in them for a build folder's), named as the shell reads the
# unquotable paths below: each such path names one of them.
siblings=("zar 2" "zarvo 2" 'zar\vo 2' zarvo 'out\ build')

failures=0
fail() {
  failures=$((failures + 1))
  echo "FAILED: $*"
}
# Each check starts from a fresh checkout (named by its argument, "zärvo 2"
# by default), its build folders, a folder out of the tree built by CMake,
# the folder beside it and the configured siblings.
setup() {
  checkout="$work/${1:-zärvo 2}"
  rm -rf "$work"
  mkdir -p "$checkout/tools" "$checkout/data" "$decoy" "$work/out build"
  cp "$src/Makefile" "$checkout/"
  cp "$src"/tools/*.sh "$checkout/tools/"
  echo keep > "$decoy/KEEP.txt"
  echo keep > "$checkout/data/KEEP.txt"
  for dir in build build/shared-media build-example build-asan build-tsan build-bench; do
    mkdir -p "$checkout/$dir"
    echo made > "$checkout/$dir/made.txt"
  done
  touch "$work/out build/CMakeCache.txt"
  for sibling in "${siblings[@]}"; do
    mkdir -p "$work/$sibling/build/shared-media"
    touch "$work/$sibling/CMakeCache.txt"
    echo keep > "$work/$sibling/build/shared-media/KEEP.txt"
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
mkdir "$checkout/.git"
echo "ref: refs/heads/main" > "$checkout/.git/HEAD"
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

# A path holding a character the Makefile's double quotes cannot carry, as
# the checkout's path or as BUILD: each target is refused before anything
# runs, naming the character and the path, and leaves every file here as it
# was (the siblings the shell would name, the copy's own, and no file made
# by a backquoted command). BUILD is the value make hands the shell.
while IFS=';' read -r name dir build; do
  setup "$dir"
  if [ -n "$build" ]; then
    targets=(clean)
    label=BUILD
    path="$work/${build//\$\$/\$}"
  else
    targets=("test PHASE=true" "-n test" clean run)
    label="The checkout's path"
    path=$checkout
  fi
  for target in "${targets[@]}"; do
    read -r -a args <<< "$target"
    [ -z "$build" ] || args+=("BUILD=$work/$build")
    what="make ${args[*]} in '$checkout'"
    before=$(snapshot)
    ! run_make "${args[@]}" || fail "$what: not refused"
    grep -qF "$label holds $name" "$logs/make.txt" && grep -qF -- "$path" "$logs/make.txt" ||
      fail "$what: the character and the path not said: $(cat "$logs/make.txt")"
    [ "$(snapshot)" = "$before" ] ||
      fail "$what: changed files: $(diff <(echo "$before") <(snapshot) | grep '^[<>]' | head -5 | tr '\n' ' ')"
  done
done <<'CASES'
a double quote;zar"vo 2;
a dollar sign;zar$vo 2;
a backquote;zar`cd ..&&touch OUTSIDE&&echo vo` 2;
a backslash;zar\\vo 2;
a single quote;zar'vo 2;
a double quote;zärvo 2;out"" build
a dollar sign;zärvo 2;out$$x build
a backquote;zärvo 2;out`echo` build
a backslash;zärvo 2;out\\ build
a single quote;zärvo 2;out' build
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
