#!/usr/bin/env bash
# The cost of drawing the display on a real terminal: the same run on a large
# synthetic list (SIZE_MB, default 100) with the display and the streams on a
# tmux pane (80x25), and with no terminal at all, RUNS times each (default
# 11); prints the best and median times and their ratios, terminal / none.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-11}
command -v tmux >/dev/null || { echo "tmux is needed (apt-get install tmux)" >&2; exit 2; }
build_bench pelvan
make_work
socket="pelvan-bench-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# Both cases run from one wrapper inside tmux, taking turns so that drift in
# the machine's speed falls on both alike. Without a terminal the program
# runs under setsid (no controlling terminal, so no console at all) with
# stdout to /dev/null; setsid's own fork costs well under a millisecond.
cat > "$work/timed.sh" <<SH
cd "$work"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen
now() { date +%s%N; }
for i in \$(seq $runs); do
    start=\$(now)
    setsid -w "$build/pelvan" bench.ctl > /dev/null 2>&1 < /dev/null || echo failed >> failed
    echo \$((\$(now) - start)) >> none
    start=\$(now)
    "$build/pelvan" bench.ctl || echo failed >> failed
    echo \$((\$(now) - start)) >> tty
done
touch finished
SH
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -s bench "sh '$work/timed.sh'; sleep 600"
for _ in $(seq 6000); do [ -f "$work/finished" ] && break; sleep 0.1; done
[ -f "$work/finished" ] || { echo "the runs did not finish" >&2; exit 1; }
[ ! -e "$work/failed" ] || { echo "a run failed" >&2; exit 1; }
screen=$(tmux -L "$socket" capture-pane -p -t bench)
grep -q "Finished" <<<"$screen" || { echo "the terminal shows no finished run:" >&2; echo "$screen" >&2; exit 1; }

stats() { sort -n "$1" | awk '{ t[NR] = $1 / 1e9 } END { printf "%.4f %.4f\n", t[1], t[int((NR + 1) / 2)] }'; }
read -r none_best none_median < <(stats "$work/none")
read -r tty_best tty_median < <(stats "$work/tty")
echo "source: $(( $(stat -c %s "$work/NODELIST.001") / 1024 / 1024 )) MiB synthetic list, $runs runs each"
echo "no terminal: best ${none_best} s, median ${none_median} s"
echo "terminal:    best ${tty_best} s, median ${tty_median} s"
awk -v a="$tty_best" -v b="$none_best" -v c="$tty_median" -v d="$none_median" \
    'BEGIN { printf "terminal cost ratio (best): %.3f\nterminal cost ratio (median): %.3f\n", a / b, c / d }'
