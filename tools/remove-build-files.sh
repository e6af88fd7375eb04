#!/usr/bin/env bash
# Removes build folders and files in them, as `make test` and `make clean`
# do, and nothing else: every path must lie below this checkout or in a CMake
# build folder (one holding CMakeCache.txt, wherever BUILD put it). A path
# split at a space, or a variable left empty, then names no folder of the
# user's: if any path is refused, nothing is removed. A path that does not
# exist is passed over.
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
    . | ..) target=$(realpath -m -- "$path") ;;
  esac
  if [[ "$target" != "$root"/?* ]] && ! in_build_folder "$target"; then
    echo "remove-build-files: refused '$path': '$target' lies outside the checkout '$root'" \
      "and outside every build folder; nothing removed" >&2
    exit 1
  fi
  targets+=("$target")
done
[ ${#targets[@]} -eq 0 ] || rm -rf -- "${targets[@]}"
