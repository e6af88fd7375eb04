#!/usr/bin/env bash
# Builds the user programs - examples/hello, tools/consumer (a program with
# X11, SDL2, curses and names of its own the library also has inside) and a
# shared object that starts the library - the ways a program takes the
# library in, and runs each headless for a few frames:
# - one subproject build of all three over one take-in of the library, with
#   link-time optimisation on for the whole project, as a user may set it;
# - the same three against the installed CMake package;
# - the example through pkg-config;
# - the same three built by clang as the user's compiler, against the
#   installed package (the sanitized build compiles the library itself with
#   clang, under -Werror).
# Usage: tools/check-example.sh SOURCE_DIR BUILD_DIR WORK_DIR SUBPROJECT_DIR [cmake options]
# BUILD_DIR is a built tree of the library, installed into WORK_DIR/prefix.
# SUBPROJECT_DIR holds the subproject build: beside BUILD_DIR (at the same
# depth), a compiler cache with a base folder finds the library's objects
# there under the same relative paths, so the subproject compiles none of
# them again. The cmake options (generator, build type, compilers, flags,
# launcher) go to the g++ builds.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
mkdir -p "$3" "$4"
work=$(cd "$3" && pwd)
subproject=$(cd "$4" && pwd)
shift 4
jobs=${ZARVO_EXAMPLE_JOBS:-4}
frames=5
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

# Runs a build step with its output in a log file, shown when the step fails.
step() {
  local log="$work/$1.log"
  shift
  if ! "$@" >> "$log" 2>&1; then
    cat "$log"
    echo "example check: '$*' failed"
    exit 1
  fi
}

# Runs a program in a fresh folder of its own; its output (the library's
# debugger output carries the log) is shown when it fails.
run() {
  local dir="$work/run-$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  if ! (cd "$dir" && ZARVO_INSTANCE_DIR="$dir" "$2" "$frames" > output.txt 2>&1); then
    cat "$dir/output.txt"
    echo "example ($1) failed"
    exit 1
  fi
  echo "example ($1): ran $frames frames"
}

# Builds tools/example-check's project into $2 and runs its three programs.
build_and_run() {
  local name=$1 dir=$2
  shift 2
  step "$name" cmake -S "$src/tools/example-check" -B "$dir" "$@"
  step "$name" cmake --build "$dir" -j "$jobs"
  run "$name" "$dir/hello/hello"
  run "consumer-$name" "$dir/consumer/consumer"
  run "shared-object-$name" "$dir/hello_so"
}
rm -f "$work"/*.log

# A subproject: the consumer takes the source tree in with add_subdirectory.
# Its build folder is kept, so later runs rebuild only what changed.
build_and_run subproject "$subproject" -DZARVO_SOURCE="$src" -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON "$@"

# The installed package, found by find_package(zarvo) in a temporary prefix.
rm -rf "$work/prefix" "$work/package" "$work/clang"
step package cmake --install "$build" --prefix "$work/prefix"
build_and_run package "$work/package" -DCMAKE_PREFIX_PATH="$work/prefix" "$@"

# pkg-config against the same prefix.
pc=$(find "$work/prefix" -name zarvo.pc)
# pkg-config escapes a path's spaces and other bytes with backslashes, for
# the shell to take off as it splits the words (read does not, before the
# bytes of a character in a UTF-8 locale).
eval "flags=($(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --static --cflags --libs zarvo))"
step pkg-config c++ -std=c++17 "$src/examples/hello/main.cpp" -o "$work/hello-pkg-config" "${flags[@]}"
run pkg-config "$work/hello-pkg-config"

# clang as the user's compiler, in a Debug build, against the same prefix.
build_and_run clang "$work/clang" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_PREFIX_PATH="$work/prefix" \
  ${ZARVO_EXAMPLE_LAUNCHER:+"-DCMAKE_CXX_COMPILER_LAUNCHER=$ZARVO_EXAMPLE_LAUNCHER"}
