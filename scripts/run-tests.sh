#!/usr/bin/env bash
# Builds everything and runs every test. Extra arguments go to cmake's
# configure step (for example -DPELVAN_SANITIZE=ON); BUILD_DIR picks the
# build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tests
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DPELVAN_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure
