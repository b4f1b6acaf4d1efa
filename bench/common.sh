# Shared by the benchmarks: a Release build of the program and a work folder
# holding a synthetic list of SIZE_MB megabytes (default 100) and its
# control file. Sets root, build and work.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"

build_bench() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELVAN_TESTS=OFF -DPELVAN_DOS=OFF >/dev/null
  cmake --build "$build" -j6 --target "$@" >/dev/null
}

make_work() {
  work=$(mktemp -d)
  awk -v SIZE_MB="${SIZE_MB:-100}" -f "$root/bench/make_list.awk" > "$work/NODELIST.001"
  cat > "$work/bench.ctl" <<CTL
SOURCELIST NODELIST
TARGETLIST SHORT
INCLUDE_REGION 110
INCL_REGN_INDP 215
INCLUDE_NET 30105
INCLUDE_NET 40101
CTL
}
