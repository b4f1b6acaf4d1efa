#!/usr/bin/env bash
# The cost of drawing the display on a real terminal: the same run on a large
# synthetic list (SIZE_MB, default 100) once inside tmux (80x25, stdout on the
# terminal) and once with no terminal at all (no controlling terminal, stdout
# to /dev/null), RUNS times each (default 5); prints the best and median
# times and their ratio, terminal / no terminal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${SIZE_MB:-100}
runs=${RUNS:-5}
build="$root/build-bench"
command -v tmux >/dev/null || { echo "tmux is needed (apt-get install tmux)" >&2; exit 2; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELVAN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target pelvan >/dev/null

work=$(mktemp -d)
socket="pelvan-bench-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
awk -v SIZE_MB="$size" -f "$root/bench/make_list.awk" > "$work/NODELIST.001"
cat > "$work/bench.ctl" <<CTL
SOURCELIST NODELIST
TARGETLIST SHORT
INCLUDE_REGION 110
INCL_REGN_INDP 215
INCLUDE_NET 30105
INCLUDE_NET 40101
CTL

# One wrapper times both cases the same way: wall time of each run in ns.
cat > "$work/timed.sh" <<SH
cd "$work"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
for i in \$(seq $runs); do
    start=\$(date +%s%N)
    "$build/pelvan" bench.ctl || echo "failed" >> "\$1.failed"
    end=\$(date +%s%N)
    echo \$((end - start)) >> "\$1"
done
mv "\$1" "\$1.done"
SH

# No terminal: a session of its own without a controlling terminal.
setsid -w sh "$work/timed.sh" "$work/none" > /dev/null 2>&1 < /dev/null

# A real terminal: tmux, with the display and the streams on its screen.
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -s bench \
    "TERM=screen sh '$work/timed.sh' '$work/tty'; sleep 600"
for _ in $(seq 6000); do [ -f "$work/tty.done" ] && break; sleep 0.1; done
[ -f "$work/tty.done" ] || { echo "the terminal runs did not finish" >&2; exit 1; }
if [ -e "$work/none.failed" ] || [ -e "$work/tty.failed" ]; then echo "a run failed" >&2; exit 1; fi
screen=$(tmux -L "$socket" capture-pane -p -t bench)
grep -q "Finished" <<<"$screen" || { echo "the terminal shows no finished run:" >&2; echo "$screen" >&2; exit 1; }

stats() { sort -n "$1" | awk '{ t[NR] = $1 / 1e9 } END { printf "%.4f %.4f\n", t[1], t[int((NR + 1) / 2)] }'; }
read -r none_best none_median < <(stats "$work/none.done")
read -r tty_best tty_median < <(stats "$work/tty.done")
echo "source: $(( $(stat -c %s "$work/NODELIST.001") / 1024 / 1024 )) MiB synthetic list, $runs runs each"
echo "no terminal: best ${none_best} s, median ${none_median} s"
echo "terminal:    best ${tty_best} s, median ${tty_median} s"
awk -v a="$tty_best" -v b="$none_best" -v c="$tty_median" -v d="$none_median" \
    'BEGIN { printf "terminal cost ratio (best): %.3f\nterminal cost ratio (median): %.3f\n", a / b, c / d }'
