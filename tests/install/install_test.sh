#!/usr/bin/env bash
# What a sysop installs: `cmake --install` into a scratch root and a prefix,
# and the Debian package unpacked, installed and removed again in a scratch
# root of its own. Each installed program makes the bundled example's list.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs an installed program on a copy of the example; the list must come out
# stamped.
run_example() {
  local program=$1 dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  cp "$source"/examples/* "$dir"/
  (cd "$dir" && "$program" </dev/null >stdout 2>stderr) || fail "$program: exit $? ($(cat "$dir/stderr"))"
  [[ $(head -c 39 "$dir/short.115") == ";A            ** Shortlist **          " ]] || fail "$program: no stamped list"
  [[ $("$program" --version) == "pelvan $version" ]] || fail "$program --version"
}

expect_files() {
  local root=$1; shift
  for f in "$@"; do [[ -f $root/$f ]] || fail "not installed: $f"; done
}

shipped=(usr/bin/pelvan usr/share/man/man1/pelvan.1 usr/share/doc/pelvan/examples/pelvan.ctl)
[[ -f $build/pelvdos.com ]] && shipped+=(usr/share/pelvan/pelvdos.com)
[[ -f $build/pelvan.exe ]] && shipped+=(usr/share/pelvan/pelvan.exe)

echo "== cmake --install into DESTDIR and into a prefix"
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
expect_files "$work/root" "${shipped[@]}"
run_example "$work/root/usr/bin/pelvan"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
expect_files "$work/prefix" bin/pelvan share/man/man1/pelvan.1
run_example "$work/prefix/bin/pelvan"

if ! command -v dpkg-deb >/dev/null || ! command -v cpack >/dev/null; then
  echo "dpkg-deb or cpack is absent: the package part is skipped"
  exit 0
fi

echo "== the Debian package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
debs=("$work"/package/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb"
deb=${debs[0]}
[[ $(dpkg-deb -f "$deb" Package Version) == $'Package: pelvan\nVersion: '"$version" ]] || fail "control fields"
dpkg-deb -x "$deb" "$work/unpacked"
expect_files "$work/unpacked" "${shipped[@]}"
run_example "$work/unpacked/usr/bin/pelvan"

# dpkg itself, against a database of its own: the package installs, and its
# removal leaves no file behind.
admin=$work/dpkg-root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
dpkg=(dpkg --root="$work/dpkg-root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless)
"${dpkg[@]}" -i "$deb" >/dev/null || fail "dpkg -i"
expect_files "$work/dpkg-root" "${shipped[@]}"
run_example "$work/dpkg-root/usr/bin/pelvan"
"${dpkg[@]}" -r pelvan >/dev/null || fail "dpkg -r"
left=$(find "$work/dpkg-root" -type f ! -path "$admin/*")
[[ -z $left ]] || fail "dpkg -r left: $left"
echo "installs, runs and removes cleanly"
