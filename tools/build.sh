#!/usr/bin/env bash
# Builds every library for every architecture and both float sizes of Pd:
# build/amd64/pd/*.l_amd64 and build/i386/pd/*.l_i386 for single-precision Pd,
# build/amd64-64/pd/*.linux-amd64-64.so and build/i386-64/pd/*.linux-i386-64.so for
# double-precision Pd (Pd64); then ARM: build/arm64/pd/*.l_arm64, build/armhf/pd/*.l_arm
# and build/arm64-64/pd/*.linux-arm64-64.so. BUILD_ROOT overrides the folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}
i386=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake")
configure() {  # TREE ARGS...
  local tree=$1; shift
  cmake -S "$root" -B "$out/$tree" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}
case "$(uname -m)" in
  aarch64|arm64|armv6l|armv7l|armv8l)
    # on an ARM machine: its own trees, with its own compiler (g++, cmake, puredata-dev
    # and googletest from its distribution); a 32-bit system on a 64-bit kernel is armhf
    if [ "$(getconf LONG_BIT)" = 32 ]; then native=(armhf); else native=(arm64 arm64-64); fi
    for tree in "${native[@]}"; do
      size=32; [ "${tree%-64}" != "$tree" ] && size=64
      configure "$tree" -DTORVIK_FLOATSIZE=$size
      cmake --build "$out/$tree" -j"$jobs"
    done
    exit 0 ;;
esac
configure amd64 -DTORVIK_FLOATSIZE=32
configure i386 -DTORVIK_FLOATSIZE=32 "${i386[@]}"
configure amd64-64 -DTORVIK_FLOATSIZE=64
configure i386-64 -DTORVIK_FLOATSIZE=64 "${i386[@]}"
for tree in amd64 i386 amd64-64 i386-64; do
  cmake --build "$out/$tree" -j"$jobs"
done
# The ARM trees, after the x86 ones (so that a failure there shows first), with the
# cross compilers tools/setup.sh unpacks.
if [ ! -f "$root/.deps/gcc-cross/.complete" ]; then
  echo "build: no ARM cross compilers in .deps/gcc-cross (tools/setup.sh unpacks them): ARM trees not built" >&2
  exit 0
fi
configure arm64 -DTORVIK_FLOATSIZE=32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm64.cmake"
configure armhf -DTORVIK_FLOATSIZE=32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake"
configure arm64-64 -DTORVIK_FLOATSIZE=64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm64.cmake"
for tree in arm64 armhf arm64-64; do
  cmake --build "$out/$tree" -j"$jobs"
done
