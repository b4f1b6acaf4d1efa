#!/usr/bin/env bash
# The speed table: the program on a large synthetic list (SIZE_MB, default
# 100) with four shapes of control file, each timed in turns with
# `cat SRC >/dev/null` and with an awk filter doing the same selection (run
# with mawk; its column is left empty where mawk is absent), RUNS rounds
# (default 11), pinned to one core where taskset is present; then the
# throughput of the CRC and the line scan. Ratios are medians of the
# ratios taken round by round.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-11}
build_bench pelvan pelvan_measure pelvan_kernels
make_work
trap 'rm -rf "$work"' EXIT
cd "$work"
list=NODELIST.001

# The shapes, beside the default control file that make_work wrote.
printf 'SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_NET 40101\n' > small.ctl
{ printf 'SOURCELIST NODELIST\nTARGETLIST SHORT\n'
  awk -F, '/^Region,/ && n++ % 2 == 0 { print "INCLUDE_REGION " $2 }' "$list"; } > large.ctl
{ printf 'SOURCELIST NODELIST\nTARGETLIST SHORT\n'
  awk -F, '/^Host,/ && n++ % 2 == 0 && k++ < 9859 { print "INCLUDE_NET " $2 }' "$list"; } > lnets.ctl
{ printf 'SOURCELIST NODELIST\nTARGETLIST SHORT\nINCLUDE_REGION 110\n'
  for r in $(seq 301 324); do echo "INCL_REGN_INDP $r"; done
  printf 'INCLUDE_NET 30105\nINCLUDE_NET 40101\nINCLUDE_NET 70707\n'; } > default.ctl

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(( $(nproc) - 1 ))")
have_mawk=false
command -v mawk >/dev/null && have_mawk=true

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
source_bytes=$(stat -c %s "$list")
rows=()
for shape in default small large lnets; do
  awk_filter=()
  $have_mawk && awk_filter=(::: mawk -v out=AWK.001 -f "$root/bench/filter.awk" "$shape.ctl" "$list")
  measured=$("${pin[@]}" "$build/pelvan_measure" "$runs" cat "$list" ::: "$build/pelvan" "$shape.ctl" "${awk_filter[@]}")
  rounds=$(grep '^round' <<<"$measured")
  read -r _ _ run_kib _ < <(grep '^peak' <<<"$measured")
  run_s=$(awk '{ print $3 }' <<<"$rounds" | median)
  to_cat=$(awk '{ print $3 / $2 }' <<<"$rounds" | median)
  to_awk=
  if $have_mawk; then
    to_awk=$(awk '{ print $3 / $4 }' <<<"$rounds" | median)
    # The filter must have done the same job: the list without its header.
    tail -n +2 SHORT.001 | cmp -s - AWK.001 || { echo "the awk filter's list differs for $shape" >&2; exit 1; }
  fi
  short_mib=$(awk -v b="$(stat -c %s SHORT.001)" 'BEGIN { printf "%.1f", b / 1048576 }')
  rows+=("$(awk -v s="$shape" -v m="$short_mib" -v t="$run_s" -v c="$to_cat" -v a="$to_awk" -v k="$run_kib" \
      -v b="$source_bytes" 'BEGIN { printf "| %s | %s | %.3f | %.2f | %s | %.1f | %.2f |", s, m, t, c,
      (a == "" ? "" : sprintf("%.2f", a)), k / 1024, b / t / 1e9 }')")
done

echo "source: $(( source_bytes / 1048576 )) MiB synthetic list; $runs rounds; ${pin[*]:-not pinned}"
echo "| case | short list MiB | seconds (median) | x cat | x awk | peak RSS MiB | GB/s |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
"${pin[@]}" "$build/pelvan_kernels" "$list" | while read -r name rate; do
  echo "| $name | | | | | | $rate |"
done
