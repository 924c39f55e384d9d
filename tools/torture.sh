#!/usr/bin/env bash
# The long torture run, for every signal object on both architectures (and, inside the
# real Pd, in every host: Pd 0.53.1, Pd 0.55.2 and Pd64 0.55.2):
#
#   1. the host-free driver of every object (tests/torture/torture.cpp, under ASan and
#      UBSan) with pseudo-random programs until MESSAGES messages per object and
#      architecture, in SHARDS parallel shards with their own seeds;
#   2. the same driver built with clang's libFuzzer, coverage-guided, FUZZ_SECONDS per
#      object and architecture, starting from the regression programs;
#   3. every object inside the real Pd at every rate and block size (tests/host/
#      torture_pd.py --long), in each of the six hosts, under valgrind's memcheck unless
#      NO_VALGRIND=1 (not Debian 13's i386 Pd and Pd64, which valgrind cannot run).
#
#   tools/torture.sh                         # the defaults below
#   MESSAGES=200000 FUZZ_SECONDS=30 tools/torture.sh
#
# Builds into $BUILD_ROOT/torture (default build/torture). A fault stops nothing: every
# stage runs, the faults are listed at the end and the exit status is non-zero. A
# failing program is left in $BUILD_ROOT/torture/faults; replay it with
#   $BUILD_ROOT/torture/ARCH/tests/torture/torture_NAME --trace FILE
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$root/build}/torture
MESSAGES=${MESSAGES:-1000000}
SHARDS=${SHARDS:-10}
FUZZ_SECONDS=${FUZZ_SECONDS:-120}
PD_ROUNDS=${PD_ROUNDS:-1}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$out/faults" "$out/logs"
rm -f "$out"/logs/*.log

# --- builds: the libraries and the drivers of both architectures, and the libFuzzer drivers
cmake -S "$root" -B "$out/amd64" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake -S "$root" -B "$out/i386" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" >/dev/null || exit 1
cmake -S "$root" -B "$out/amd64-64" -DCMAKE_BUILD_TYPE=Release -DTORVIK_FLOATSIZE=64 >/dev/null || exit 1
cmake -S "$root" -B "$out/i386-64" -DCMAKE_BUILD_TYPE=Release -DTORVIK_FLOATSIZE=64 \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" >/dev/null || exit 1
for tree in amd64 i386 amd64-64 i386-64; do
  cmake --build "$out/$tree" -j"$JOBS" >/dev/null || { echo "torture: the $tree build failed"; exit 1; }
done

objects=()
for f in "$out"/amd64/tests/torture/torture_*; do
  [ -x "$f" ] && objects+=("$(basename "$f" | sed 's/^torture_//')")
done

fuzz_build() {  # arch base
  local arch=$1 base=$2 name=${2/_tilde/\~} sources=() flags=() driver=torture.cpp binding
  binding=("$root/binding/torvik.cpp" "$root/binding/pdui.cpp" "$root/binding/alloc.cpp")
  case $base in
    directivity) sources=(directivity/directiv.cpp) driver=torture_directivity.cpp binding=()
      flags+=(-I"$root/directivity") ;;
    tprobe_tilde) sources=(tests/pd/tprobe.cpp) ;;
    tspread_tilde) sources=(tests/pd/tspread.cpp) ;;
    tswap_tilde | tswitch_tilde) sources=(tests/torture/${base%_tilde}.cpp) ;;
    *) read -r -a sources <<< "$(python3 "$root/tools/objects.py" --field sources "$name")"
      [ "$(python3 "$root/tools/objects.py" --field earlier_revision "$name")" = True ] &&
        flags+=(-DTORVIK_EARLIER_REVISION) ;;
  esac
  [ "$arch" = i386 ] && flags+=(-m32 -msse2 -mfpmath=sse)
  mkdir -p "$out/fuzz-$arch"
  # -fno-sanitize=function: Pd's method tables call every method through one pointer type
  clang++ -std=c++17 -O1 -g -ffp-contract=off -fno-fast-math "${flags[@]}" \
    -fsanitize=fuzzer,address,undefined,float-cast-overflow -fno-sanitize=function -fno-sanitize-recover=all \
    -DTORTURE_LIBFUZZER -DTORTURE_SETUP="${base}_setup" -DTORTURE_OBJECT="\"$name\"" \
    -I"$root/binding" -I"$root/common" -I"$root/processors" -I"$root/tests/support" -I/usr/include/pd \
    "$root/tests/torture/$driver" "${sources[@]/#/$root/}" "${binding[@]}" "$root/tests/support/fakepd.cpp" \
    -o "$out/fuzz-$arch/fuzz_$base"
}
export -f fuzz_build
export root out
printf '%s\n' amd64 i386 | while read -r arch; do
  for base in "${objects[@]}"; do echo "$arch $base"; done
done | xargs -P "$JOBS" -n 2 bash -c 'fuzz_build "$0" "$1" || echo "torture: libFuzzer build of $1 ($0) failed"'

# --- 1. deterministic programs, sharded
echo "== host-free driver: $MESSAGES messages per object and architecture"
per_shard=$(( (MESSAGES + SHARDS - 1) / SHARDS ))
for arch in amd64 i386; do
  for base in "${objects[@]}"; do
    for shard in $(seq 1 "$SHARDS"); do echo "$arch $base $shard"; done
  done
done | xargs -P "$JOBS" -n 3 bash -c '
  shopt -s nullglob; dir="$out/faults/$0-$1-$2"; mkdir -p "$dir"
  TORTURE_CRASH_DIR="$dir" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/$0/tests/torture/torture_$1" --messages '"$per_shard"' --seed "$2" \
    "$root"/tests/torture/regressions/"$1"/*.bin > "$out/logs/driver-$0-$1-$2.log" 2>&1 \
    || echo "torture: FAULT in $1 ($0, seed $2): see $out/logs/driver-$0-$1-$2.log"
  rmdir "$dir" 2>/dev/null; true' 2>/dev/null  # the shell's own "Aborted" lines: the logs say more

# --- 2. libFuzzer
echo "== libFuzzer: $FUZZ_SECONDS s per object and architecture"
for arch in amd64 i386; do
  for base in "${objects[@]}"; do echo "$arch $base"; done
done | xargs -P "$JOBS" -n 2 bash -c '
  shopt -s nullglob; exe="$out/fuzz-$0/fuzz_$1"; [ -x "$exe" ] || exit 0
  corpus="$out/corpus/$0/$1"; mkdir -p "$corpus" "$out/faults/fuzz-$0-$1"
  cp "$root"/tests/torture/regressions/"$1"/*.bin "$corpus"/ 2>/dev/null
  "$exe" -max_total_time='"$FUZZ_SECONDS"' -max_len=4096 -timeout=120 -rss_limit_mb=4096 -report_slow_units=600 \
    -artifact_prefix="$out/faults/fuzz-$0-$1/" "$corpus" > "$out/logs/fuzz-$0-$1.log" 2>&1 \
    || echo "torture: FAULT in $1 ($0, libFuzzer): see $out/logs/fuzz-$0-$1.log"
  rmdir "$out/faults/fuzz-$0-$1" 2>/dev/null; true' 2>/dev/null

# --- 3. real Pd
valgrind_flag=(--valgrind)
[ "${NO_VALGRIND:-0}" = 1 ] && valgrind_flag=()
# every host: tree, host name, host root (its Pd binaries and peers lie under usr/lib)
for entry in "amd64 pd-0.53 /" "i386 pd-0.53 $root/.deps/pd-i386" \
             "amd64 pd-0.55 $root/.deps/pd-0.55-amd64" "i386 pd-0.55 $root/.deps/pd-0.55-i386" \
             "amd64-64 pd64-0.55 $root/.deps/pd-0.55-amd64" "i386-64 pd64-0.55 $root/.deps/pd-0.55-i386"; do
  read -r tree host hostroot <<< "$entry"
  arch=${tree%-64}
  floatsize=32; extension=.l_$arch; binary=pd
  if [ "$tree" != "$arch" ]; then floatsize=64; extension=.linux-$arch-64.so; binary=pd64; fi
  [ -d "$out/$tree/pd" ] || { echo "== real Pd ($host $arch): no build in $out/$tree"; continue; }
  echo "== real Pd ($host $arch)"
  pd=$hostroot/usr/lib/puredata/bin/$binary
  # valgrind 3.19 stops at an instruction of Debian 13's i386 Pd binaries (a cs-prefixed
  # lea in its padding) before Pd has started: those two hosts run without it
  flags=("${valgrind_flag[@]}")
  [ "$arch" = i386 ] && [ "$host" != pd-0.53 ] && flags=()
  peers="$hostroot/usr/lib/puredata/extra:$hostroot/usr/lib/pd/extra"
  TORVIK_ARCH=$arch TORVIK_FLOATSIZE=$floatsize TORVIK_HOST=$host TORVIK_EXTENSION=$extension \
    TORVIK_PD=$pd TORVIK_LIB="$out/$tree/pd" TORVIK_PEERS=$peers \
    python3 "$root/tests/host/torture_pd.py" --long --rounds "$PD_ROUNDS" --messages 200 --jobs "$JOBS" \
    "${flags[@]}" > "$out/logs/pd-$host-$arch.log" 2>&1 \
    || echo "torture: FAULT in the real-Pd run ($host $arch): see $out/logs/pd-$host-$arch.log"
  tail -n 1 "$out/logs/pd-$host-$arch.log"
done

# --- totals
echo "== totals"
python3 - "$out/logs" <<'PY'
import collections, glob, os, re, sys
logs = sys.argv[1]
per = collections.defaultdict(lambda: collections.Counter())
configs = collections.defaultdict(set)
pattern = re.compile(r"torture (\S+): (\d+) programs.*?, (\d+) messages, (\d+) ticks.*?(\d+) configurations")
for path in glob.glob(os.path.join(logs, "*.log")):
    kind = os.path.basename(path).split("-")[0]
    arch = os.path.basename(path).split("-")[1] if kind != "pd" else os.path.basename(path)[3:-4]
    last = None
    for line in open(path, errors="replace"):
        m = pattern.search(line)
        if m:
            last = m
        m2 = re.match(r"\s+(\S+)\s+(\d+) renders,\s+(\d+) configurations,\s+(\d+) messages", line)
        if m2:
            per[m2.group(1)]["pd"] += int(m2.group(4))
            per[m2.group(1)]["pd configurations"] += int(m2.group(3))
    if last and kind in ("driver", "fuzz"):
        per[last.group(1)][kind] += int(last.group(3))
        per[last.group(1)][kind + " ticks"] += int(last.group(4))
print("%-10s %12s %12s %10s %14s" % ("object", "driver msgs", "libFuzzer", "Pd msgs", "total messages"))
for name in sorted(per):
    c = per[name]
    print("%-10s %12d %12d %10d %14d" % (name, c["driver"], c["fuzz"], c["pd"], c["driver"] + c["fuzz"] + c["pd"]))
PY
faults=$(find "$out/faults" -type f ! -name "slow-unit-*" | wc -l)
echo "torture: $faults fault files in $out/faults"
grep -l "FAULT\|ERROR: AddressSanitizer\|runtime error" "$out"/logs/*.log 2>/dev/null | sed 's/^/torture: fault reported in /'
[ "$faults" -eq 0 ] && ! grep -q "FAULT\|ERROR: AddressSanitizer\|runtime error" "$out"/logs/*.log
