#!/usr/bin/env bash
# Formats every C and C++ file of the tree with .clang-format (clang-format 14), or with
# --check lists the files that differ from it and exits 1. directivity/hall_data.h is
# generated (directivity/generate_hall.py), as is common/extended_sincos_tables.h
# (common/generate_sincos_tables.py): both are left as their generators write them.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
format=$(command -v clang-format-14 || command -v clang-format) || {
  echo "format: clang-format 14 is not installed (tools/setup.sh installs it)"; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' | grep -v -e '^directivity/hall_data\.h$' -e '^common/extended_sincos_tables\.h$')
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C or C++ files found (tools/format.sh works in a git checkout)"; exit 1
fi
if [ "${1:-}" = --check ]; then
  bad=()
  for f in "${files[@]}"; do
    "$format" --style=file "$f" | cmp -s - "$f" || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'format: differs from .clang-format: %s\n' "${bad[@]}"
    echo "format: ${#bad[@]} of ${#files[@]} files differ (bash tools/format.sh rewrites them)"
    exit 1
  fi
  echo "format: ${#files[@]} files as .clang-format says"
  exit 0
fi
"$format" --style=file -i "${files[@]}"
