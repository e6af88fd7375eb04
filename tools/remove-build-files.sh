#!/usr/bin/env bash
# Removes build folders and files in them, as `make test` and `make clean`
# do, and nothing else: every path must be a CMake build folder (one holding
# CMakeCache.txt, wherever BUILD put it), lie in one, or be the subproject
# build made beside one (BUILD-example). In the checkout only a build folder
# below it counts: configured in its own folder, the checkout holds a
# CMakeCache.txt too. Even so, a path holding a repository (.git) or files
# git tracks is refused: `make build BUILD=tests` configures the checkout's
# tests folder. The checkout itself, a folder holding it and / are refused
# whatever they hold. A path split at a space, or a variable left empty,
# then names no folder of the user's: if any path is refused, nothing is
# removed. A path that does not exist is passed over.
# Usage: tools/remove-build-files.sh PATH...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)

# The folder a path's removal would reach: its parent with links resolved,
# as rm follows them, and its own name as given (rm removes a link itself).
reached() {
  local parent
  parent=$(realpath -m -- "$(dirname -- "$1")")
  echo "${parent%/}/$(basename -- "$1")"
}

in_build_folder() {
  local dir=$1 stop=
  [[ "$dir" != "$root"/?* ]] || stop=$root
  while [ -n "$dir" ] && [ "$dir" != "$stop" ]; do
    [ -f "$dir/CMakeCache.txt" ] && return 0
    dir=${dir%/*}
  done
  return 1
}

# What no build made, in $1: a repository, or a file git tracks (of this
# checkout or any other). Sets $found to say the first such path.
holds_sources() {
  local path=
  found=
  # rm takes the link away, not what it names.
  [ ! -L "$1" ] || return 1
  path=$(find "$1" -name .git -print -quit 2>/dev/null || true)
  if [ -n "$path" ]; then
    found="the repository '$path'"
  elif [ -d "$1" ] && command -v git > /dev/null; then
    path=$(env -u GIT_DIR -u GIT_WORK_TREE git -C "$1" ls-files 2>/dev/null | head -n 1 || true)
    [ -z "$path" ] || found="'$1/$path', which git tracks"
  fi
  [ -n "$found" ]
}

targets=()
for path in "$@"; do
  if [ -z "$path" ]; then
    echo "remove-build-files: refused an empty path; nothing removed" >&2
    exit 1
  fi
  [ -e "$path" ] || [ -L "$path" ] || continue
  target=$(reached "$path")
  case $(basename -- "$path") in
    . | .. | /) target=$(realpath -m -- "$path") ;;
  esac
  if [ "$target" = "$root" ]; then
    echo "remove-build-files: refused '$path': it is the checkout '$root', which is never removed," \
      "even configured as a build folder; nothing removed" >&2
    echo "remove-build-files: to clean a build configured in the checkout's own folder, run" \
      "'cmake --build . --target clean' there for what it built; its CMake files (CMakeCache.txt," \
      "CMakeFiles and the rest) lie among the checkout's own, listed by 'git status', to remove by" \
      "hand. 'make build' builds in 'build', which 'make clean' removes." >&2
    exit 1
  fi
  if [[ "$root/" == "${target%/}/"* ]]; then
    echo "remove-build-files: refused '$path': '$target' holds the checkout '$root'; nothing removed" >&2
    exit 1
  fi
  if ! in_build_folder "$target" &&
    ! { [[ "$target" == *?-example ]] && [ -f "${target%-example}/CMakeCache.txt" ]; }; then
    if [[ "$target" == "$root"/?* ]]; then
      echo "remove-build-files: refused '$path': '$target' is no build folder (it holds no" \
        "CMakeCache.txt) and lies in none below the checkout '$root'; nothing removed" >&2
    else
      echo "remove-build-files: refused '$path': '$target' lies outside the checkout '$root'" \
        "and outside every build folder; nothing removed" >&2
    fi
    exit 1
  fi
  if holds_sources "$target"; then
    echo "remove-build-files: refused '$path': '$target' holds $found; no build made it;" \
      "nothing removed" >&2
    exit 1
  fi
  targets+=("$target")
done
[ ${#targets[@]} -eq 0 ] || rm -rf -- "${targets[@]}"
