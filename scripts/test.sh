#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test: the unit tests (also under
# AddressSanitizer and UndefinedBehaviorSanitizer), the saved inputs of the fuzz targets (replayed
# under both, without fuzzing) and the end-to-end tests against the real executable, real
# accounts, real tmux and real Chromium. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

jobs=$(nproc)
mkdir -p test-artifacts
echo "== include order"
scripts/check_includes.sh

echo "== build"
# Tests on explicitly: scripts/run.sh configures the same folder without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=ON >/dev/null
ninja -C build -j"$jobs"

echo "== unit tests"
(cd build && ctest --output-on-failure --no-tests=error -j"$jobs") | tee test-artifacts/unit.log

echo "== unit tests under ASan+UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Asan -DCORVANE_TESTS=ON >/dev/null
ninja -C build-asan -j"$jobs" corvane_unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --no-tests=error -j"$jobs")

echo "== fuzz corpora replayed under ASan+UBSan"
fuzz/run.sh --replay

echo "== end-to-end tests"
# The tests run on the Node pinned in package-lock.json: Debian 12's own is too old for them.
node="$PWD/node_modules/.bin/node"
status=0
CORVANE_BIN="$PWD/build/corvane" "$node" --test --test-concurrency=1 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination=test-artifacts/e2e.tap tests/e2e/ || status=$?

# One closing line over both suites.
unit_total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' test-artifacts/unit.log | tail -1)
unit_failed=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' test-artifacts/unit.log | tail -1)
e2e_pass=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' test-artifacts/e2e.tap | tail -1)
e2e_fail=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' test-artifacts/e2e.tap | tail -1)
echo "tests: $(( ${unit_total:-0} - ${unit_failed:-0} + ${e2e_pass:-0} )) passed, $(( ${unit_failed:-0} + ${e2e_fail:-0} )) failed"
exit $status
