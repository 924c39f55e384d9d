#!/usr/bin/env bash
# Builds every library for both architectures: build/amd64/pd/*.l_amd64 and
# build/i386/pd/*.l_i386 (BUILD_ROOT overrides the folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$root/build}
jobs=$(nproc)
cmake -S "$root" -B "$out/amd64" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/amd64" -j"$jobs"
cmake -S "$root" -B "$out/i386" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" >/dev/null
cmake --build "$out/i386" -j"$jobs"
