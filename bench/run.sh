#!/usr/bin/env bash
# The speed table. The program runs on a synthetic list (SIZE_MB, default
# 100) with the line mix of a real one (bench/make_list.awk), copied by cp,
# with four shapes of control file. Each shape is timed in turns, RUNS
# rounds (default 11), with `cat SRC >/dev/null` and with the shape's floor
# (a probe that reads the list in 1 MiB pieces and counts its line feeds;
# for the large shape it also writes as many bytes as the short list holds,
# fsyncs and renames), and then, in rounds of their own, with an awk filter
# doing the same selection (mawk; its column is left empty where mawk is
# absent). Then, each pair in turns:
# lnets against default and against large, the source CRC's check against SOURCE_CRC IGNORE,
# 100,000 include entries that are not found against 10, default and
# large on the list with LF line ends against the same on CR LF, the skip scan and
# CRC alone (a probe, over the list mapped as the program maps it) against
# cat and the default shape, default against cat with the processor idle
# for 0.3 s before each, and, where wine
# and the cross compiler are there, pelvan.exe against a PE32 program that
# only reads the list. Ratios are medians of the ratios taken round by
# round. Everything runs pinned to one processor that the affinity mask
# allows, where taskset is present.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-11}
targets=(pelvan pelvan_measure pelvan_kernels)
command -v i686-w64-mingw32-g++ >/dev/null && targets+=(pelvan_win32)
build_bench "${targets[@]}"
make_work
trap 'rm -rf "$work"' EXIT
cd "$work"
list=NODELIST.001

# The shapes, beside the default control file that make_work wrote.
head2='SOURCELIST NODELIST\nTARGETLIST SHORT\n'
printf "${head2}INCLUDE_NET 40101\n" > small.ctl
{ printf "$head2"; awk -F, '/^Region,/ && n++ % 2 == 0 { print "INCLUDE_REGION " $2 }' "$list"; } > large.ctl
{ printf "$head2"; awk -F, '/^Host,/ && n++ % 2 == 0 && k++ < 9859 { print "INCLUDE_NET " $2 }' "$list"; } > lnets.ctl
{ printf "${head2}INCLUDE_REGION 110\n"
  for r in $(seq 301 312) $(seq 401 412); do echo "INCL_REGN_INDP $r"; done
  printf 'INCLUDE_NET 30105\nINCLUDE_NET 40101\nINCLUDE_NET 70707\n'; } > default.ctl
{ cat default.ctl; echo "SOURCE_CRC IGNORE"; } > ignore.ctl
# Entries that no list holds: each gives a warning at the end of the run.
{ cat default.ctl; seq -f 'INCLUDE_NET 9%08g' 1 10; } > unfound10.ctl
{ cat default.ctl; seq -f 'INCLUDE_NET 9%08g' 1 100000; } > unfound100k.ctl
# The same warnings, each also a line of the log.
{ cat unfound100k.ctl; echo "LOGFILE run.log"; } > logged100k.ctl

pin=()
cpu=$(allowed_cpu)
command -v taskset >/dev/null && [[ -n $cpu ]] && pin=(taskset -c "$cpu")
have_mawk=false
command -v mawk >/dev/null && have_mawk=true

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
# Column $2 over column $3 of the round lines, median.
ratio() { awk -v a="$2" -v b="$3" '{ print $a / $b }' <<<"$1" | median; }
measure() { "${pin[@]}" "$build/pelvan_measure" "$runs" "$@"; }

source_bytes=$(stat -c %s "$list")
rows=()
declare -A seconds
for shape in default small large lnets; do
  "$build/pelvan" "$shape.ctl" >/dev/null  # warms the list and gives the short list's size
  short_bytes=$(stat -c %s SHORT.001)
  floor=("$build/pelvan_floor" read "$list")
  [[ $shape == large ]] && floor=("$build/pelvan_floor" write "$list" FLOOR.001 "$short_bytes")
  measured=$(measure cat "$list" ::: "${floor[@]}" ::: "$build/pelvan" "$shape.ctl")
  rounds=$(grep '^round' <<<"$measured")
  read -r _ _ _ run_kib < <(grep '^peak' <<<"$measured")
  run_s=$(awk '{ print $4 }' <<<"$rounds" | median)
  seconds[$shape]=$run_s
  to_cat=$(ratio "$rounds" 4 2)
  to_floor=$(ratio "$rounds" 4 3)
  floor_to_cat=$(ratio "$rounds" 3 2)
  to_awk=
  if $have_mawk; then
    # In rounds of their own: the filter's run, some fifteen times as long
    # as the others, slows whatever follows it in a round (the program most).
    awk_rounds=$(grep '^round' <<<"$(measure "$build/pelvan" "$shape.ctl" ::: \
      mawk -v out=AWK.001 -f "$root/bench/filter.awk" "$shape.ctl" "$list")")
    to_awk=$(ratio "$awk_rounds" 2 3)
    # The filter must have done the same job: the list without its header.
    tail -n +2 SHORT.001 | cmp -s - AWK.001 || { echo "the awk filter's list differs for $shape" >&2; exit 1; }
  fi
  rows+=("$(awk -v s="$shape" -v m="$short_bytes" -v t="$run_s" -v c="$to_cat" -v f="$to_floor" -v fc="$floor_to_cat" \
      -v a="$to_awk" -v k="$run_kib" -v b="$source_bytes" 'BEGIN { printf "| %s | %.1f | %.3f | %.2f | %.2f | %.2f | %s | %.1f | %.2f |",
      s, m / 1048576, t, c, f, fc, (a == "" ? "" : sprintf("%.2f", a)), k / 1024, b / t / 1e9 }')")
done

# Pairs of runs of the program, in turns.
pair() {
  local measured
  measured=$(DROP_STDERR=1 measure "$build/pelvan" "$1" ::: "$build/pelvan" "$2")
  grep '^round' <<<"$measured"
}
# The same list with LF line ends, as unzip -a or a Unix tool leaves it,
# copied by cp like the other.
mkdir lf
tr -d '\r' < "$list" > lf/made.lst
cp lf/made.lst "lf/$list"
rm lf/made.lst
sync "lf/$list"
for shape in default large; do
  sed 's#^SOURCELIST #SOURCELIST lf/#; s#^TARGETLIST #TARGETLIST lf/#' "$shape.ctl" > "lf_$shape.ctl"
done
lf_default_rounds=$(pair lf_default.ctl default.ctl)
lf_large_rounds=$(pair lf_large.ctl large.ctl)
lf_default=$(ratio "$lf_default_rounds" 2 3)
lf_large=$(ratio "$lf_large_rounds" 2 3)
lnets_rounds=$(pair lnets.ctl default.ctl)
lnets_large_rounds=$(pair lnets.ctl large.ctl)
crc_rounds=$(pair default.ctl ignore.ctl)
unfound_rounds=$(pair unfound100k.ctl unfound10.ctl)
logged_rounds=$(pair logged100k.ctl unfound100k.ctl)
lnets_to_default=$(ratio "$lnets_rounds" 2 3)
lnets_to_large=$(ratio "$lnets_large_rounds" 2 3)
crc_cost=$(ratio "$crc_rounds" 2 3)
unfound_ms=$(awk '{ print ($2 - $3) * 1000 }' <<<"$unfound_rounds" | median)
logged_ms=$(awk '{ print ($2 - $3) * 1000 }' <<<"$logged_rounds" | median)
# The program's own skip scan and CRC over the list as it reads it, with
# no core: what the default shape's ratio to cat cannot go below.
kernel_rounds=$(grep '^round' <<<"$(measure cat "$list" ::: "$build/pelvan_floor" kernels "$list" ::: \
    "$build/pelvan" default.ctl)")
kernels_to_cat=$(ratio "$kernel_rounds" 3 2)
default_to_kernels=$(ratio "$kernel_rounds" 4 3)
# The same pair as the table's, each run after the processor has been idle
# a while, as a weekly job starts: such a run slows a run bound by its scans
# more than cat, which is bound by memory.
idle_rounds=$(grep '^round' <<<"$(measure sleep 0.3 ::: cat "$list" ::: sleep 0.3 ::: "$build/pelvan" default.ctl)")
idle_to_cat=$(ratio "$idle_rounds" 5 3)

wine_row=
if command -v wine >/dev/null && [[ -f $build/pelvan.exe ]]; then
  i686-w64-mingw32-g++ -O2 -static -s -o read_probe.exe "$root/bench/read_probe_win32.cpp"
  export WINEPREFIX="$work/wine" WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1 || true
  cp "$build/pelvan.exe" .
  wine pelvan.exe default.ctl >/dev/null 2>&1
  wine_rounds=$(grep '^round' <<<"$(measure wine pelvan.exe default.ctl ::: wine read_probe.exe "$list")")
  wine_row=$(awk -v r="$(ratio "$wine_rounds" 2 3)" -v t="$(awk '{ print $2 }' <<<"$wine_rounds" | median)" \
      'BEGIN { printf "pelvan.exe in wine, default: %.3f s, %.2fx the PE32 read probe (goal <= 1.5)", t, r }')
  wineserver -k 2>/dev/null || true
fi

model=$(awk -F: '/^model name/ { sub(/^ +/, "", $2); print $2; exit }' /proc/cpuinfo 2>/dev/null)
echo "machine: ${model:-unknown}, $(nproc) processors allowed, $(uname -sr)"
echo "source: $(( source_bytes / 1048576 )) MiB synthetic list (line mix of nodelist.362), copied by cp;" \
     "$runs rounds; ${pin[*]:-not pinned}"
echo "| case | short list MiB | seconds (median) | x cat | x floor | floor x cat | x awk | peak RSS MiB | GB/s |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
"${pin[@]}" "$build/pelvan_kernels" "$list" | while read -r name rate; do
  echo "| $name | | | | | | | | $rate |"
done
echo
awk -v l="$lnets_to_default" -v g="$lnets_to_large" -v fd="$lf_default" -v fl="$lf_large" -v c="$crc_cost" -v u="$unfound_ms" -v w="$logged_ms" \
    -v kc="$kernels_to_cat" -v dk="$default_to_kernels" -v ic="$idle_to_cat" 'BEGIN {
  printf "the skip scan and CRC alone over the mapped list / cat: %.2f; default / them: %.2f\n", kc, dk
  printf "default / cat, each run after 0.3 s idle: %.2f\n", ic
  printf "lnets / default: %.2f (goal <= 1.1); lnets / large (as much written, few lookups): %.2f\n", l, g
  printf "the list with LF line ends / with CR LF: default %.2f, large %.2f\n", fd, fl
  printf "default / default with SOURCE_CRC IGNORE (the source CRC'"'"'s cost): %.3f (goal <= 1.1)\n", c
  printf "100,000 entries not found, less 10 such entries: %.1f ms (goal <= 10)\n", u
  printf "the same 100,000 warnings also into a log (LOGFILE), less without it: %.1f ms\n", w }'
[[ -n $wine_row ]] && echo "$wine_row"
echo "goals: default and small <= 1.5 x cat and <= 1.35 x floor; large <= 1.3 x floor; peak RSS <= 8 MiB at 1 GiB"
