#!/usr/bin/env bash
# Builds corvane and runs it in the foreground (as root) on 127.0.0.1:4489 unless ADDR, HOST or
# PORT say otherwise. Installs the build dependencies first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
ninja -C build corvane
exec build/corvane "$@"
