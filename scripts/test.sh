#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test: the unit tests (also under
# AddressSanitizer and UndefinedBehaviorSanitizer) and the end-to-end tests against the real
# executable, real accounts, real tmux and real Chromium. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test

jobs=$(nproc)
echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j"$jobs"

echo "== unit tests"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== unit tests under ASan+UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Asan >/dev/null
ninja -C build-asan -j"$jobs" corvane_unit_tests
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")

echo "== end-to-end tests"
mkdir -p test-artifacts
CORVANE_BIN="$PWD/build/corvane" node --test --test-concurrency=1 --test-reporter=spec tests/e2e/
