#!/usr/bin/env bash
# The downlinks' diff at every amount of change. Synthetic lists of SIZES
# megabytes (default 6 65) are cut to the large shape of bench/run.sh
# (every other region), short lists of some 2.9 and 31.5 MB; for each, a
# second week has RATES percent of its node lines changed (default 1 10 30
# 100: a field of the line made new). The synthetic lists repeat their node
# lines from net to net, the hard case for a line diff. Each pair is timed in turns, RUNS rounds (default 5): the TARGETDIFF
# run on the second week, a plain run on it, and GNU diff of the two short
# lists (under sh, which takes its exit status 1 for the success it is).
# The ratio is the TARGETDIFF run over the plain run and GNU diff together,
# median of the rounds; the goal is 2 at most. Beside it: the lines the
# diff adds against the lines GNU diff adds, and the memory the diff took
# over the plain run, per line of the two lists.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-5}
rates=(${RATES:-1 10 30 100})
sizes=(${SIZES:-6 65})
build_bench pelvan pelvan_measure
works=()
trap 'rm -rf "${works[@]}"' EXIT
list=NODELIST.001

pin=()
cpu=$(allowed_cpu)
command -v taskset >/dev/null && [[ -n $cpu ]] && pin=(taskset -c "$cpu")
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
measure() { "${pin[@]}" "$build/pelvan_measure" "$runs" "$@"; }

# The second week: the first with RATE percent of its node lines given a
# new name field, the same lines for every shape.
second_week() {
  awk -v rate="$1" 'BEGIN { srand(28) }
    NR == 1 { next }
    /^(,|Hub,|Hold,|Pvt,|Down,)/ && rand() * 100 < rate { n = split($0, f, ","); f[3] = f[3] "_" NR; $0 = f[1]
      for (i = 2; i <= n; i++) $0 = $0 "," f[i] }
    { print }' "$list" > body
  local crc
  crc=$(printf ';A\r\n' | cat - body | "$build/pelvan_floor" crc /dev/stdin)
  { printf ';A Synthetic Nodelist for benchmarks -- Day number 008 : %s\r\n' "$crc"; cat body; } > "$2/made"
  cp "$2/made" "$2/NODELIST.008"
  rm body "$2/made"
}

rows=()
for size in "${sizes[@]}"; do
  SIZE_MB=$size make_work
  works+=("$work")
  cd "$work"
  { printf 'SOURCELIST NODELIST\nTARGETLIST SHORT\nHEADER STANDARD\n'
    awk -F, '/^Region,/ && n++ % 2 == 0 { print "INCLUDE_REGION " $2 }' "$list"; } > large.sel
  for rate in "${rates[@]}"; do
    w="$rate"
    mkdir "$w"
    cp "$list" "$w/"
    sed 's/^TARGETLIST SHORT/TARGETLIST PLAIN/' large.sel > "$w/plain.ctl"
    { cat large.sel; echo "TARGETDIFF SHORTDIF"; } > "$w/diff.ctl"
    (cd "$w" && "$build/pelvan" diff.ctl >/dev/null 2>&1 && rm NODELIST.001)
    touch -d '1 week ago' "$w/SHORT.001"
    second_week "$rate" "$w"
    cd "$w"
    "$build/pelvan" diff.ctl >/dev/null
    measured=$(measure "$build/pelvan" diff.ctl ::: "$build/pelvan" plain.ctl ::: \
        sh -c 'diff "$0" "$1" >/dev/null; [ $? -eq 1 ]' SHORT.001 SHORT.008)
    rounds=$(grep '^round' <<<"$measured")
    read -r _ diff_kib plain_kib _ < <(grep '^peak' <<<"$measured")
    ratio=$(awk '{ print $2 / ($3 + $4) }' <<<"$rounds" | median)
    for c in 2 3 4; do t[$c]=$(awk -v c=$c '{ print $c }' <<<"$rounds" | median); done
    ours=$(awk '/^A[0-9]+\r?$/ { n = substr($0, 2) + 0; added += n; skip = n; next } skip > 0 { skip--; next } END { print added + 0 }' SHORTDIF.008)
    gnu=$(diff SHORT.001 SHORT.008 | grep -c '^>' || true)
    lines=$(( $(wc -l < SHORT.001) + $(wc -l < SHORT.008) ))
    rows+=("$(awk -v s="$size MB list" -v m="$(stat -c %s SHORT.008)" -v r="$rate" -v td="${t[2]}" -v tp="${t[3]}" \
        -v tg="${t[4]}" -v q="$ratio" -v o="$ours" -v g="$gnu" -v dk="$diff_kib" -v pk="$plain_kib" -v l="$lines" \
        'BEGIN { printf "| %s | %.1f | %d %% | %.3f | %.3f | %.3f | %.2f | %d | %d | %.3f | %.1f |",
        s, m / 1048576, r, td, tp, tg, q, o, g, (g ? o / g : 1), (dk - pk) * 1024 / l }')")
    cd ..
  done
done

echo "| source | short list MB | lines changed | TARGETDIFF run s | plain run s | GNU diff s | ratio (goal <= 2) | lines the diff adds | GNU diff adds | ratio | bytes a line over plain |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
