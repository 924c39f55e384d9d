#!/usr/bin/env bash
# Installs the built objects into the user's Pd externals folder, where a fresh Pd
# finds them without any search path:
#
#     tools/install.sh [--build TREE]... [DIR]
#     tools/install.sh --uninstall [DIR]
#
# DIR defaults to ~/.local/lib/pd/extra (on Pd's default search path). Each object gets
# DIR/NAME/ with NAME-help.pd and every build there is of it: NAME.l_amd64 and
# NAME.l_i386 for single-precision Pd, NAME.linux-amd64-64.so and NAME.linux-i386-64.so
# for double-precision Pd (Pd64); each Pd loads the file of its own kind. DIR/torvik/
# holds the README, its pictures and the meta patch. The build trees are those of the
# machine (uname -m; TORVIK_MACHINE overrides it) under $BUILD_ROOT (default build/),
# whichever exist, or the --build ones: on x86_64 amd64, i386, amd64-64 and i386-64;
# on aarch64 arm64, arm64-64 and armhf (a 64-bit ARM kernel may run a 32-bit Pd); on
# armv7l and armv6l armhf. The ARM trees come from tools/build.sh on x86 (cross) or on
# the ARM machine itself; copy build/ over with the checkout and run this script there.
# The layout itself is the CMake install rule (cmake/install.cmake): this script runs
# `cmake --install` into a staging folder and copies the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$root/build}

uninstall=0
trees=()
dest=""
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) uninstall=1 ;;
    --build) trees+=("$2"); shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "install: unknown option $1" >&2; exit 2 ;;
    *) dest=$1 ;;
  esac
  shift
done
dest=${dest:-$HOME/.local/lib/pd/extra}

if [ "$uninstall" -eq 1 ]; then
  manifest="$dest/torvik/torvik-objects.txt"
  if [ ! -f "$manifest" ]; then
    echo "install: nothing of torvik's is installed in $dest" >&2
    exit 1
  fi
  while read -r name; do
    [ -n "$name" ] && rm -rf -- "${dest:?}/$name"
  done < "$manifest"
  rm -rf -- "${dest:?}/torvik"
  echo "install: removed torvik from $dest"
  exit 0
fi

if [ ${#trees[@]} -eq 0 ]; then
  case "${TORVIK_MACHINE:-$(uname -m)}" in
    aarch64|arm64) machine_trees="arm64 arm64-64 armhf" ;;
    armv7l|armv6l|armv8l|armhf) machine_trees="armhf" ;;
    *) machine_trees="amd64 i386 amd64-64 i386-64" ;;
  esac
  for tree in $machine_trees; do
    [ -d "$out/$tree/pd" ] && trees+=("$out/$tree")
  done
fi
if [ ${#trees[@]} -eq 0 ]; then
  echo "install: no build in $out: run tools/build.sh first" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for tree in "${trees[@]}"; do
  cmake --install "$tree" --prefix "$stage" >/dev/null
done
meta=$(find "$stage" -path '*/torvik/torvik-meta.pd' | head -n 1)
if [ -z "$meta" ]; then
  echo "install: the install rule produced no torvik folder" >&2
  exit 1
fi
staged=$(dirname "$(dirname "$meta")")

mkdir -p "$dest"
# A folder is replaced whole, so that no file of an earlier install is left behind.
for folder in "$staged"/*; do
  name=$(basename "$folder")
  rm -rf -- "${dest:?}/$name"
  cp -R "$folder" "$dest/$name"
done
count=$(grep -c . "$staged/torvik/torvik-objects.txt")
archs=$(find "$staged" -name '*.l_*' -o -name '*.linux-*.so' | sed -e 's/.*\.l_//' -e 's/.*\.linux-\(.*\)\.so$/\1/' \
        | sort -u | tr '\n' ' ')
echo "install: $count objects ($archs) into $dest"
