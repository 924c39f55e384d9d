#!/usr/bin/env bash
# Builds both architectures and runs every test: the host-free unit tests and the
# real-host tests in the Pd of each architecture, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (amd64). Prints one summary line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}
bash "$root/tools/build.sh" || exit 1
cmake -S "$root" -B "$out/sanitize" -DCMAKE_BUILD_TYPE=Debug -DTORVIK_SANITIZE=ON >/dev/null || exit 1
cmake --build "$out/sanitize" -j"$jobs" || exit 1

passed=0 failed=0
for tree in amd64 i386 amd64-64 i386-64 arm64 armhf arm64-64 sanitize; do
  case $tree in arm*) [ -f "$out/$tree/CTestTestfile.cmake" ] || continue ;; esac
  filter=()
  [ "$tree" = sanitize ] && filter=(-R '^unit_')
  log="$out/$tree/ctest.log"
  echo "== tests: $tree"
  ctest --test-dir "$out/$tree" -j"$jobs" --output-on-failure "${filter[@]}" 2>&1 | tee "$log"
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1)
  total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
  if [ -z "$line" ]; then
    echo "no test summary for $tree"; failed=$((failed + 1)); continue
  fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
