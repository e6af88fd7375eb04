#!/usr/bin/env bash
# Removes build folders and files in them, as `make test` and `make clean`
# do, and nothing else: every path must lie below this checkout or in a CMake
# build folder (one holding CMakeCache.txt, wherever BUILD put it). A path
# split at a space, or a variable left empty, then names no folder of the
# user's: if any path is refused, nothing is removed. The checkout itself, a
# folder holding it and / are refused whatever they hold: configured in its
# own folder, the checkout is a build folder too. A path that does not exist
# is passed over.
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
  local dir=$1
  while [ -n "$dir" ]; do
    [ -f "$dir/CMakeCache.txt" ] && return 0
    dir=${dir%/*}
  done
  return 1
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
  if [[ "$target" != "$root"/?* ]] && ! in_build_folder "$target"; then
    echo "remove-build-files: refused '$path': '$target' lies outside the checkout '$root'" \
      "and outside every build folder; nothing removed" >&2
    exit 1
  fi
  targets+=("$target")
done
[ ${#targets[@]} -eq 0 ] || rm -rf -- "${targets[@]}"
