#!/usr/bin/env bash
# A weekly diff applied in the run: the program given last week's list
# (SIZE_MB megabytes, default 100) and a NODEDIFF that changes one line in
# a hundred, timed in turns with Debian's nodediff applier (nlpatch, from
# ifcico) making the same new list plus the program on that new list, the
# way a sysop without the NODEDIFF keyword would run them. RUNS rounds
# (default 11), pinned to one processor where taskset is present, once per
# kernel set this processor has (PELVAN_KERNELS). Each round first removes
# what the last one made, untimed. The lists made by the run and by
# nlpatch must hold the same lines.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-11}
nlpatch=/usr/lib/ifmail/nlpatch
[[ -x $nlpatch ]] || { echo "nlpatch is needed (ifcico; scripts/setup.sh tests)" >&2; exit 1; }
build_bench pelvan pelvan_measure pelvan_kernels
make_work
trap 'rm -rf "$work"' EXIT
cd "$work"

# Next week's list and the diff to it.
awk -v BODY=new.body -v COMMANDS=diff.commands -f "$root/bench/make_diff.awk" NODELIST.001
printf 'x\r\n' | cat - new.body > counted.tmp
new_head=";A Synthetic Nodelist for benchmarks -- Day number 008 : $("$build/pelvan_floor" crc counted.tmp)"
rm counted.tmp
mkdir run patch plain
{ head -n 1 NODELIST.001; printf 'D1\r\nA1\r\n%s\r\n' "$new_head"; cat diff.commands; } > run/NODEDIFF.008
{ printf '%s\r\n' "$new_head"; cat new.body; } > plain/made.tmp
cp plain/made.tmp plain/NODELIST.008
rm new.body diff.commands plain/made.tmp
mv NODELIST.001 run/
cp run/NODELIST.001 run/NODEDIFF.008 patch/
sync run/NODELIST.001 patch/NODELIST.001 plain/NODELIST.008
includes=$(grep '^INCL' bench.ctl)
printf 'SOURCELIST NODELIST\nNODEDIFF NODEDIFF\nTARGETLIST SHORT\n%s\n' "$includes" > run/nd.ctl
printf 'SOURCELIST NODELIST\nTARGETLIST SHORT\n%s\n' "$includes" > plain/plain.ctl
p=$work/patch
printf 'logfile %s/log\ndebugfile %s/debug\naddress 2:999/999\ninbound %s\noutbound %s\nnodelist %s/nodelist\ndatabase %s/db\n' \
  "$p" "$p" "$p" "$p" "$p" "$p" > patch/config

pin=()
cpu=$(allowed_cpu)
command -v taskset >/dev/null && [[ -n $cpu ]] && pin=(taskset -c "$cpu")
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f-%.2f", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'; }

(cd run && "$build/pelvan" nd.ctl >/dev/null 2>&1)
(cd patch && "$nlpatch" -I "$p/config" NODELIST.001 NODEDIFF.008)
# The run's list ends in the end-of-file mark that lists carry; nlpatch's not.
cmp -s <(tr -d '\032' < run/NODELIST.008) <(tr -d '\032' < patch/NODELIST.008) ||
  { echo "the run's new list differs from nlpatch's" >&2; exit 1; }

echo "source: $(( $(stat -c %s run/NODELIST.001) / 1048576 )) MiB synthetic list, a NODEDIFF changing 1 line in 100;" \
     "$runs rounds; ${pin[*]:-not pinned}; $("$build/pelvan_kernels" features)"
echo "| kernel set | NODEDIFF run s | nlpatch s | plain run s | run / (nlpatch + plain), median (quartiles) | goal |"
echo "|---|---|---|---|---|---|"
for set in $("$build/pelvan_kernels" sets); do
  measured=$(PELVAN_KERNELS=$set DROP_STDERR=1 "${pin[@]}" "$build/pelvan_measure" "$runs" \
    rm -f run/NODELIST.008 run/SHORT.008 ::: sh -c "cd run && exec '$build/pelvan' nd.ctl" \
    ::: rm -f patch/NODELIST.008 ::: sh -c "cd patch && exec '$nlpatch' -I '$p/config' NODELIST.001 NODEDIFF.008" \
    ::: sh -c "cd plain && exec '$build/pelvan' plain.ctl")
  rounds=$(grep '^round' <<<"$measured")
  run_s=$(awk '{ print $3 }' <<<"$rounds" | median)
  patch_s=$(awk '{ print $5 }' <<<"$rounds" | median)
  plain_s=$(awk '{ print $6 }' <<<"$rounds" | median)
  ratio=$(awk '{ print $3 / ($5 + $6) }' <<<"$rounds" | median)
  quartiles=$(awk '{ print $3 / ($5 + $6) }' <<<"$rounds" | spread)
  printf '| %s | %.3f | %.3f | %.3f | %.2f (%s) | <= 0.7 |\n' "$set" "$run_s" "$patch_s" "$plain_s" "$ratio" "$quartiles"
done
