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
# CRC alone (a probe, over the list read as the program reads it) against
# cat and the default shape, default against cat with the processor idle
# for 0.3 s before each, and, where wine
# and the cross compiler are there, pelvan.exe against a PE32 program that
# only reads the list (ReadFile in 1 MiB pieces, touching nothing). Ratios
# are medians of the ratios taken round by round, with their quartiles.
# Everything runs pinned to one processor that the affinity mask allows,
# where taskset is present. The table, the pairs and wine run once per
# kernel set this processor has (PELVAN_KERNELS), widest first; the awk
# filter and the idle rounds with the widest only.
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
quartiles() { sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f-%.2f", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'; }
# Column $2 over column $3 of the round lines, median.
ratio() { awk -v a="$2" -v b="$3" '{ print $a / $b }' <<<"$1" | median; }
# The same with its quartiles.
spread() { awk -v a="$2" -v b="$3" '{ print $a / $b }' <<<"$1" | quartiles; }
# "median (quartiles)".
ratio_q() { awk -v m="$(ratio "$@")" -v q="$(spread "$@")" 'BEGIN { printf "%.2f (%s)", m, q }'; }
measure() { "${pin[@]}" "$build/pelvan_measure" "$runs" "$@"; }

source_bytes=$(stat -c %s "$list")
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

# Pairs of runs of the program, in turns.
pair() {
  local measured
  measured=$(DROP_STDERR=1 measure "$build/pelvan" "$1" ::: "$build/pelvan" "$2")
  grep '^round' <<<"$measured"
}

# The table and the pairs under the kernel set in force (PELVAN_KERNELS,
# exported by the caller); the awk filter's column where $1 is "with_awk".
one_set() {
  local rows=() shape short_bytes floor measured rounds run_kib run_s to_cat to_floor floor_to_cat to_awk awk_rounds
  for shape in default small large lnets; do
    "$build/pelvan" "$shape.ctl" >/dev/null  # warms the list and gives the short list's size
    short_bytes=$(stat -c %s SHORT.001)
    # A real floor: the list read and its line feeds counted (AVX2 where
    # present), and for large the short list's bytes written as the run
    # writes them.
    floor=("$build/pelvan_floor" read "$list")
    [[ $shape == large ]] && floor=("$build/pelvan_floor" write "$list" FLOOR.001 "$short_bytes")
    measured=$(measure cat "$list" ::: "${floor[@]}" ::: "$build/pelvan" "$shape.ctl")
    rounds=$(grep '^round' <<<"$measured")
    read -r _ _ _ run_kib < <(grep '^peak' <<<"$measured")
    run_s=$(awk '{ print $4 }' <<<"$rounds" | median)
    to_cat="$(ratio_q "$rounds" 4 2)"
    to_floor="$(ratio_q "$rounds" 4 3)"
    floor_to_cat=$(ratio "$rounds" 3 2)
    to_awk=
    if $have_mawk && [[ $1 == with_awk ]]; then
      # In rounds of their own: the filter's run, some fifteen times as long
      # as the others, slows whatever follows it in a round (the program most).
      awk_rounds=$(grep '^round' <<<"$(measure "$build/pelvan" "$shape.ctl" ::: \
        mawk -v out=AWK.001 -f "$root/bench/filter.awk" "$shape.ctl" "$list")")
      to_awk=$(ratio "$awk_rounds" 2 3)
      # The filter must have done the same job: the list without its header.
      tail -n +2 SHORT.001 | cmp -s - AWK.001 || { echo "the awk filter's list differs for $shape" >&2; exit 1; }
    fi
    rows+=("$(awk -v s="$shape" -v m="$short_bytes" -v t="$run_s" -v c="$to_cat" -v f="$to_floor" -v fc="$floor_to_cat" \
        -v a="$to_awk" -v k="$run_kib" -v b="$source_bytes" 'BEGIN { printf "| %s | %.1f | %.3f | %s | %s | %.2f | %s | %.1f | %.2f |",
        s, m / 1048576, t, c, f, fc, (a == "" ? "" : sprintf("%.2f", a)), k / 1024, b / t / 1e9 }')")
  done

  local lf_default_rounds lf_large_rounds lnets_rounds lnets_large_rounds crc_rounds unfound_rounds logged_rounds kernel_rounds
  lf_default_rounds=$(pair lf_default.ctl default.ctl)
  lf_large_rounds=$(pair lf_large.ctl large.ctl)
  lnets_rounds=$(pair lnets.ctl default.ctl)
  lnets_large_rounds=$(pair lnets.ctl large.ctl)
  crc_rounds=$(pair default.ctl ignore.ctl)
  unfound_rounds=$(pair unfound100k.ctl unfound10.ctl)
  logged_rounds=$(pair logged100k.ctl unfound100k.ctl)
  # The program's own skip scan and CRC over the list read as it reads
  # it, with no core: not a floor, but what the default shape's ratio to
  # cat cannot go below with these kernels.
  kernel_rounds=$(grep '^round' <<<"$(measure cat "$list" ::: "$build/pelvan_floor" kernels "$list" ::: \
      "$build/pelvan" default.ctl)")

  echo "| case | short list MiB | seconds (median) | x cat (quartiles) | x floor (quartiles) | floor x cat | x awk | peak RSS MiB | GB/s |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "| pair | median (quartiles) | goal |"
  echo "|---|---|---|"
  echo "| lnets / default | $(ratio_q "$lnets_rounds" 2 3) | |"
  echo "| lnets / large (as much written, few lookups) | $(ratio_q "$lnets_large_rounds" 2 3) | <= 1.1 |"
  echo "| default / default with SOURCE_CRC IGNORE (the source CRC's cost) | $(ratio_q "$crc_rounds" 2 3) | <= 1.1 |"
  echo "| the list with LF line ends / with CR LF, default | $(ratio_q "$lf_default_rounds" 2 3) | |"
  echo "| the list with LF line ends / with CR LF, large | $(ratio_q "$lf_large_rounds" 2 3) | |"
  echo "| the program's skip scan and CRC alone over the list as read / cat | $(ratio_q "$kernel_rounds" 3 2) | |"
  echo "| default / the skip scan and CRC alone | $(ratio_q "$kernel_rounds" 4 3) | |"
  awk -v u="$(awk '{ print ($2 - $3) * 1000 }' <<<"$unfound_rounds" | median)" \
      -v w="$(awk '{ print ($2 - $3) * 1000 }' <<<"$logged_rounds" | median)" 'BEGIN {
    printf "| 100,000 entries not found, less 10 such entries | %.1f ms | <= 10 ms |\n", u
    printf "| the same 100,000 warnings also into a log (LOGFILE), less without it | %.1f ms | |\n", w }'
}

model=$(awk -F: '/^model name/ { sub(/^ +/, "", $2); print $2; exit }' /proc/cpuinfo 2>/dev/null)
echo "machine: ${model:-unknown}, $(nproc) processors allowed, $(uname -sr)"
echo "$("$build/pelvan_kernels" features)"
echo "source: $(( source_bytes / 1048576 )) MiB synthetic list (line mix of nodelist.362), copied by cp;" \
     "$runs rounds; ${pin[*]:-not pinned}"
echo "floor: read() in 1 MiB pieces and an AVX2 line-feed count; for large also the short list's bytes written, fsync, rename"
first=with_awk
for set in $("$build/pelvan_kernels" sets); do
  echo
  echo "### kernel set $set ($(PELVAN_KERNELS=$set "$build/pelvan_kernels" features | sed 's/.*; in force/in force/'))"
  echo
  PELVAN_KERNELS=$set one_set "$first"
  first=
done

echo
echo "| method (all this processor has, whatever the set) | GB/s |"
echo "|---|---|"
"${pin[@]}" "$build/pelvan_kernels" "$list" | while read -r name rate; do echo "| $name | $rate |"; done

# The same pair as the table's, each run after the processor has been idle
# a while, as a weekly job starts: such a run slows a run bound by its scans
# more than cat, which is bound by memory.
idle_rounds=$(grep '^round' <<<"$(measure sleep 0.3 ::: cat "$list" ::: sleep 0.3 ::: "$build/pelvan" default.ctl)")
echo
echo "default / cat, each run after 0.3 s idle (widest set): $(ratio_q "$idle_rounds" 5 3)"

if command -v wine >/dev/null && [[ -f $build/pelvan.exe ]]; then
  i686-w64-mingw32-g++ -O2 -static -s -o read_probe.exe "$root/bench/read_probe_win32.cpp"
  export WINEPREFIX="$work/wine" WINEDEBUG=-all
  if wineboot -i >/dev/null 2>&1 && wine read_probe.exe "$list" >/dev/null 2>&1; then
    cp "$build/pelvan.exe" .
    wine pelvan.exe default.ctl >/dev/null 2>&1
    for set in $("$build/pelvan_kernels" sets); do
      wine_rounds=$(grep '^round' <<<"$(PELVAN_KERNELS=$set measure wine pelvan.exe default.ctl ::: wine read_probe.exe "$list")")
      awk -v r="$(ratio "$wine_rounds" 2 3)" -v q="$(spread "$wine_rounds" 2 3)" -v set="$set" \
          -v t="$(awk '{ print $2 }' <<<"$wine_rounds" | median)" \
          'BEGIN { printf "pelvan.exe in wine, default, kernel set %s: %.3f s, %.2fx (%s) a bare ReadFile loop (goal <= 1.5)\n", set, t, r, q }'
    done
  else
    echo "pelvan.exe in wine: not measured, wine cannot start programs on this machine"
  fi
  wineserver -k 2>/dev/null || true
fi
echo "goals: default and small <= 1.5 x cat; large <= 1.3 x floor; lnets / large <= 1.1; peak RSS <= 8 MiB at 1 GiB"
