#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12,
# for both the amd64 and the i386 build, and unpacks the i386 Pd host locally.
# Safe to run again: it skips what is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
deps="$here/.deps"
mkdir -p "$deps"

sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"

need_update=1
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_ dpkg --add-architecture i386
fi

packages=(puredata-core puredata-dev puredata-utils puredata-extra pd-freeverb
          build-essential g++-multilib cmake googletest libgtest-dev
          libbenchmark-dev python3 pd-deken python3-matplotlib libc6:i386 libstdc++6:i386 libasound2:i386
          libjack-jackd2-0:i386 libportaudio2:i386 libportmidi0:i386
          libbenchmark-dev:i386 libbenchmark1debian:i386
          clang libclang-rt-14-dev valgrind libc6-dbg libc6-dbg:i386
          debhelper lintian binutils-i686-linux-gnu)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo_ apt-get update -q
  need_update=0
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian ships one puredata-core per machine: the i386 host and the i386 builds of the
# performance peers are unpacked beside the project, in .deps/pd-i386.
if [ ! -x "$deps/pd-i386/usr/lib/puredata/bin/pd" ] || [ ! -f "$deps/pd-i386/.complete" ]; then
  [ "$need_update" -eq 0 ] || $sudo_ apt-get update -q
  tmp=$(mktemp -d)
  chmod 777 "$tmp"
  (cd "$tmp" && apt-get download -q puredata-core:i386 puredata-extra:i386 pd-freeverb:i386)
  rm -rf "$deps/pd-i386"
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$deps/pd-i386"; done
  touch "$deps/pd-i386/.complete"
  rm -rf "$tmp"
fi
echo "setup: amd64 pd /usr/lib/puredata/bin/pd, i386 pd $deps/pd-i386/usr/lib/puredata/bin/pd"
