#!/usr/bin/env bash
# Builds every architecture and runs every test: the host-free unit tests and the
# real-host tests in the Pd of each x86 architecture, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (amd64), then the ARM trees' tests
# (the unit tests and the real-host tests in Debian's ARM Pd, under qemu-user). Prints
# one summary line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}
bash "$root/tools/build.sh" || exit 1
cmake -S "$root" -B "$out/sanitize" -DCMAKE_BUILD_TYPE=Debug -DTORVIK_SANITIZE=ON >/dev/null || exit 1
cmake --build "$out/sanitize" -j"$jobs" || exit 1

passed=0 skipped=0 failed=0
trees=(amd64 i386 amd64-64 i386-64 sanitize)
# the ARM trees tools/build.sh made: their unit tests and real-host tests run under
# qemu-user
for tree in arm64 armhf arm64-64; do
  [ -f "$out/$tree/CTestTestfile.cmake" ] || continue
  ctest --test-dir "$out/$tree" -N | grep -q 'Total Tests: [1-9]' && trees+=("$tree")
done
for tree in "${trees[@]}"; do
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
  # ctest counts a skipped test as not failed: those are listed after "did not run"
  skip=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)
  passed=$((passed + total - bad - skip))
  skipped=$((skipped + skip))
  failed=$((failed + bad))
done
echo "tests: $passed passed, $skipped skipped, $failed failed"
[ "$failed" -eq 0 ]
