#!/usr/bin/env bash
# Builds the program and makes the short list of the bundled example in
# out/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target pelvan
rm -rf out/example
mkdir -p out/example
cp examples/* out/example/
cd out/example
# No argument: the control file is pelvan.ctl in the current directory.
../../build/pelvan
echo
echo "Short list written to out/example/short.115:"
cat short.115
