#!/usr/bin/env bash
# Makes a large synthetic nodelist (SIZE_MB, default 100), runs the program
# on it and prints, measured in this run, its time against `cat` of the same
# source and its peak memory.
set -euo pipefail
source "$(dirname "$0")/common.sh"
build_bench pelvan pelvan_measure
make_work
trap 'rm -rf "$work"' EXIT
cd "$work"
measure="$build/pelvan_measure"
read -r cat_s cat_kib < <("$measure" 5 cat NODELIST.001)
read -r run_s run_kib < <("$measure" 5 "$build/pelvan" bench.ctl)
source_mb=$(( $(stat -c %s NODELIST.001) / 1024 / 1024 ))
short_kb=$(( $(stat -c %s SHORT.001) / 1024 ))
echo "source: ${source_mb} MiB synthetic list; short list: ${short_kb} KiB"
echo "cat:    ${cat_s} s, peak ${cat_kib} KiB"
echo "pelvan: ${run_s} s, peak ${run_kib} KiB"
awk -v a="$run_s" -v b="$cat_s" 'BEGIN { printf "time ratio pelvan/cat: %.2f\n", a / b }'
awk -v a="$run_kib" -v b="$cat_kib" 'BEGIN { printf "peak memory ratio pelvan/cat: %.2f\n", a / b }'
