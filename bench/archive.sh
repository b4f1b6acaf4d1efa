#!/usr/bin/env bash
# A zipped list read directly: the program on a list of SIZE_MB megabytes
# (default 100) zipped as NODELIST.Z01, timed in turns with
# `unzip -p NODELIST.Z01 >/dev/null` (which inflates and checks the same
# member, and writes nothing), and with the program on the unzipped list,
# RUNS rounds (default 11), pinned to one core where taskset is present.
# Ratios are medians of the ratios taken round by round. The short lists
# made from the archive and from the list must be the same.
# The list is a real one (../shared/data/nodelists/fidonet-1996/nodelist.362)
# repeated up to the size, where that is present, so that it packs as real
# lists do (about 3:1); else the synthetic list, which packs far tighter.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-11}
command -v zip >/dev/null && command -v unzip >/dev/null ||
  { echo "zip and unzip are needed (scripts/setup.sh bench)" >&2; exit 1; }
build_bench pelvan pelvan_measure
make_work
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir plain zipped
real="$root/../shared/data/nodelists/fidonet-1996/nodelist.362"
shape="synthetic list"
if [[ -f $real ]]; then
  target=$(( ${SIZE_MB:-100} * 1048576 ))
  while [[ $(stat -c %s plain/NODELIST.001 2>/dev/null || echo 0) -lt $target ]]; do cat "$real" >> plain/NODELIST.001; done
  rm NODELIST.001
  shape="real list (nodelist.362) repeated"
else
  mv NODELIST.001 plain/
fi
(cd plain && zip -q -9 ../zipped/NODELIST.Z01 NODELIST.001)
sed 's|SOURCELIST NODELIST|SOURCELIST plain/NODELIST|; s|TARGETLIST SHORT|TARGETLIST plain/SHORT|' bench.ctl > plain.ctl
sed 's|SOURCELIST NODELIST|SOURCELIST zipped/NODELIST|; s|TARGETLIST SHORT|TARGETLIST zipped/SHORT|' bench.ctl > zipped.ctl

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(( $(nproc) - 1 ))")
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

measured=$("${pin[@]}" "$build/pelvan_measure" "$runs" unzip -p zipped/NODELIST.Z01 NODELIST.001 \
  ::: "$build/pelvan" zipped.ctl ::: "$build/pelvan" plain.ctl)
cmp -s plain/SHORT.001 zipped/SHORT.001 || { echo "the short lists from the archive and the list differ" >&2; exit 1; }
rounds=$(grep '^round' <<<"$measured")
read -r _ unzip_kib zipped_kib plain_kib < <(grep '^peak' <<<"$measured")
unzip_s=$(awk '{ print $2 }' <<<"$rounds" | median)
zipped_s=$(awk '{ print $3 }' <<<"$rounds" | median)
plain_s=$(awk '{ print $4 }' <<<"$rounds" | median)
to_unzip=$(awk '{ print $3 / $2 }' <<<"$rounds" | median)
to_plain=$(awk '{ print $3 / $4 }' <<<"$rounds" | median)

list_mib=$(( $(stat -c %s plain/NODELIST.001) / 1048576 ))
zip_mib=$(awk -v b="$(stat -c %s zipped/NODELIST.Z01)" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "source: $list_mib MiB $shape, zipped to $zip_mib MiB (zip -9); $runs rounds; ${pin[*]:-not pinned}"
echo "| run | seconds (median) | peak RSS MiB |"
echo "|---|---|---|"
awk -v s="$unzip_s" -v k="$unzip_kib" 'BEGIN { printf "| unzip -p >/dev/null | %.3f | %.1f |\n", s, k / 1024 }'
awk -v s="$zipped_s" -v k="$zipped_kib" 'BEGIN { printf "| pelvan on the ZIP | %.3f | %.1f |\n", s, k / 1024 }'
awk -v s="$plain_s" -v k="$plain_kib" 'BEGIN { printf "| pelvan on the list | %.3f | %.1f |\n", s, k / 1024 }'
echo
echo "pelvan on the ZIP: ${to_unzip}x unzip -p, ${to_plain}x pelvan on the unzipped list"
