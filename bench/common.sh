# Shared by the benchmarks: a Release build of the program and a work folder
# holding a synthetic list of SIZE_MB megabytes (default 100) with the line
# mix of a real list and its header's CRC, written by cp as a sysop's copy
# is (a list written in small pieces by a script reads slower, which would
# flatter every ratio to cat), and its control file. Sets root, build and
# work.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"

build_bench() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELVAN_TESTS=OFF -DPELVAN_DOS=OFF >/dev/null 2>&1
  cmake --build "$build" -j6 --target "$@" pelvan_floor >/dev/null
}

make_work() {
  work=$(mktemp -d)
  awk -v SIZE_MB="${SIZE_MB:-100}" -f "$root/bench/make_list.awk" > "$work/made.lst"
  local crc
  crc=$("$build/pelvan_floor" crc "$work/made.lst")
  { printf ';A Synthetic Nodelist for benchmarks -- Day number 001 : %s\r\n' "$crc"
    tail -n +2 "$work/made.lst"; } > "$work/stamped.lst"
  cp "$work/stamped.lst" "$work/NODELIST.001"
  rm "$work/made.lst" "$work/stamped.lst"
  # On disk before anything is timed: else its write-back runs under the
  # first shape's rounds.
  sync "$work/NODELIST.001"
  cat > "$work/bench.ctl" <<CTL
SOURCELIST NODELIST
TARGETLIST SHORT
INCLUDE_REGION 110
INCL_REGN_INDP 215
INCLUDE_NET 30105
INCLUDE_NET 40101
CTL
}

# The last processor this process may run on (from its affinity mask, which
# a container or a job scheduler may have narrowed), or nothing.
allowed_cpu() {
  local list
  list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status 2>/dev/null)
  [[ -n $list ]] || return 0
  list=${list##*,}
  echo "${list##*-}"
}
