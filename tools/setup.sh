#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12,
# for the amd64 and the i386 build and the ARM cross builds (arm64, armhf), and unpacks
# the other Pd hosts locally: Debian 12's i386 Pd 0.53.1, and Debian 13's Pd 0.55.2 and
# Pd64 0.55.2 for amd64 and i386; for arm64 and armhf, Debian's ARM Pd in sysroots that
# qemu-user runs.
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
          libbenchmark-dev python3 pd-deken python3-matplotlib python3-soundfile python3-numpy libc6:i386 libstdc++6:i386 libasound2:i386
          libjack-jackd2-0:i386 libportaudio2:i386 libportmidi0:i386
          libbenchmark-dev:i386 libbenchmark1debian:i386
          clang libclang-rt-14-dev valgrind libc6-dbg libc6-dbg:i386 clang-format-14
          puredata-gui xvfb imagemagick python3-pil
          debhelper lintian binutils-i686-linux-gnu
          qemu-user-static binutils-aarch64-linux-gnu binutils-arm-linux-gnueabihf
          libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross
          libc6-dev-armhf-cross libstdc++-12-dev-armhf-cross libgcc-12-dev-armhf-cross)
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
# Debian 13's Pd 0.55.2, single and double precision, with its peers, for both
# architectures: fetched through an apt configuration of the project's own (the
# machine's sources stay as they are; the archive is checked with the machine's Debian
# keyring) and unpacked into .deps/pd-0.55-ARCH. Debian 13's binaries need glibc 2.35
# and run on Debian 12 as they are.
trixie="$deps/apt-trixie"
apt_trixie=(-o Dir::Etc::sourcelist="$trixie/sources.list" -o Dir::Etc::sourceparts=/nonexistent
            -o Dir::State::Lists="$trixie/lists" -o Dir::Cache="$trixie/cache"
            -o APT::Architectures::=amd64 -o APT::Architectures::=i386
            -o APT::Architectures::=arm64 -o APT::Architectures::=armhf)
trixie_update() {  # once, and again when the lists lack an architecture of apt_trixie
  [ "$(cat "$trixie/.updated" 2>/dev/null)" = "amd64 i386 arm64 armhf" ] && return 0
  mkdir -p "$trixie/lists/partial" "$trixie/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
    > "$trixie/sources.list"
  apt-get "${apt_trixie[@]}" update -q
  echo "amd64 i386 arm64 armhf" > "$trixie/.updated"
}
for arch in amd64 i386; do
  host="$deps/pd-0.55-$arch"
  [ -f "$host/.complete" ] && continue
  trixie_update
  tmp=$(mktemp -d)
  chmod 777 "$tmp"
  (cd "$tmp" && apt-get "${apt_trixie[@]}" download -q puredata-core:$arch puredata64-core:$arch \
     puredata-extra:$arch pd-freeverb:$arch)
  rm -rf "$host"
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$host"; done
  touch "$host/.complete"
  rm -rf "$tmp"
done

# The ARM hosts: Debian 12's Pd 0.53.1 (.deps/pd-0.53-ARCH) and Debian 13's Pd 0.55.2,
# with Pd64 0.55.2 on arm64 (.deps/pd-0.55-ARCH), each a sysroot holding the Pd packages
# and their run-time libraries of the same release (its own libc6, libstdc++6, ...), in
# which qemu-user runs them: `qemu-aarch64-static -L SYSROOT SYSROOT/usr/lib/puredata/bin/pd
# -nogui -noaudio -batch -stderr -noprefs -nrt ...` (qemu-arm-static for armhf; -nrt keeps
# Pd from starting its watchdog as a native program). Debian 12's packages come through an
# apt configuration of the project's own too, so the machine's architecture list stays as
# it is.
bookworm="$deps/apt-bookworm"
apt_bookworm=(-o Dir::Etc::sourcelist="$bookworm/sources.list" -o Dir::Etc::sourceparts=/nonexistent
              -o Dir::State::Lists="$bookworm/lists" -o Dir::Cache="$bookworm/cache"
              -o APT::Architectures::=arm64 -o APT::Architectures::=armhf)
bookworm_update() {
  [ -f "$bookworm/.updated" ] && return 0
  mkdir -p "$bookworm/lists/partial" "$bookworm/cache/archives/partial"
  local key=/usr/share/keyrings/debian-archive-keyring.gpg
  printf 'deb [signed-by=%s] http://deb.debian.org/debian %s main\n' \
    "$key" bookworm "$key" bookworm-updates > "$bookworm/sources.list"
  printf 'deb [signed-by=%s] http://deb.debian.org/debian-security bookworm-security main\n' \
    "$key" >> "$bookworm/sources.list"
  apt-get "${apt_bookworm[@]}" update -q
  touch "$bookworm/.updated"
}
sysroot() {  # FOLDER APT-OPTIONS-ARRAY PACKAGE...: the packages and all they depend on
  local folder=$1 tmp list
  local -n opts=$2
  shift 2
  [ -f "$folder/.complete" ] && return 0
  # Every package the given ones need, recursively. Where Debian allows either of two
  # libraries (jackd2's libjack or jackd1's, which ship the same file), the first one,
  # the one apt installs, is kept.
  list=$(apt-cache "${opts[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
           --no-breaks --no-replaces --no-enhances "$@" | grep -v '^[ <]' | grep -v '^libjack0:' | sort -u)
  tmp=$(mktemp -d)
  chmod 777 "$tmp"
  # shellcheck disable=SC2086
  (cd "$tmp" && apt-get "${opts[@]}" download -q $list)
  rm -rf "$folder"
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$folder"; done
  # Debian 13 ships its libraries under usr/ only; the loader is asked for as /lib/ld-...
  [ -e "$folder/lib" ] || ln -s usr/lib "$folder/lib"
  touch "$folder/.complete"
  rm -rf "$tmp"
}
for arch in arm64 armhf; do
  if [ ! -f "$deps/pd-0.53-$arch/.complete" ]; then
    bookworm_update
    sysroot "$deps/pd-0.53-$arch" apt_bookworm puredata-core:$arch puredata-extra:$arch pd-freeverb:$arch
  fi
  if [ ! -f "$deps/pd-0.55-$arch/.complete" ]; then
    trixie_update
    sysroot "$deps/pd-0.55-$arch" apt_trixie puredata-core:$arch puredata64-core:$arch \
      puredata-extra:$arch pd-freeverb:$arch
  fi
done

# The ARM cross compilers (GCC 12, as for the x86 builds): Debian's gcc-12-TRIPLE
# packages cannot be installed beside g++-multilib, so the compiler packages are
# unpacked into .deps/gcc-cross and given the installed -cross libraries and headers
# (/usr/TRIPLE, and libgcc's files in /usr/lib/gcc-cross) where they look for them.
cross="$deps/gcc-cross"
if [ ! -f "$cross/.complete" ]; then
  tmp=$(mktemp -d)
  chmod 777 "$tmp"
  (cd "$tmp" && apt-get download -q {cpp,gcc,g++}-12-aarch64-linux-gnu {cpp,gcc,g++}-12-arm-linux-gnueabihf)
  rm -rf "$cross"
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$cross"; done
  for triple in aarch64-linux-gnu arm-linux-gnueabihf; do
    ln -sfn "/usr/$triple" "$cross/usr/$triple"
    for f in /usr/lib/gcc-cross/$triple/12/*; do
      [ -e "$cross/usr/lib/gcc-cross/$triple/12/${f##*/}" ] || ln -s "$f" "$cross/usr/lib/gcc-cross/$triple/12/"
    done
  done
  touch "$cross/.complete"
  rm -rf "$tmp"
fi

echo "setup: Pd 0.53.1 amd64 /usr/lib/puredata/bin/pd, i386 $deps/pd-i386/usr/lib/puredata/bin/pd"
echo "setup: Pd 0.55.2 and Pd64 0.55.2 in $deps/pd-0.55-amd64 and $deps/pd-0.55-i386 (usr/lib/puredata/bin/pd, pd64)"
echo "setup: ARM cross compilers in $cross/usr/bin (aarch64-linux-gnu-g++-12, arm-linux-gnueabihf-g++-12)"
echo "setup: ARM Pd 0.53.1 in $deps/pd-0.53-arm64 and -armhf, Pd 0.55.2 (and Pd64 on arm64) in $deps/pd-0.55-arm64 and -armhf (run by qemu-aarch64-static / qemu-arm-static -L SYSROOT)"
