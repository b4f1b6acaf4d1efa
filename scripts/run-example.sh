#!/usr/bin/env bash
# Builds the program and makes the short list of the bundled example in
# out/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DPELVAN_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target pelvan
mkdir -p out/example
cd out/example
../../build/pelvan ../../examples/pelvan.ctl
echo
echo "Short list written to out/example/short.115:"
cat short.115
