#!/usr/bin/env bash
# What a sysop installs with `cmake --install`: into a scratch root under
# DESTDIR and into a prefix of its own. Each installed program makes the
# bundled example's list, and the manual page names the paths of the install
# it came with. (The Debian package is built, linted, installed and removed
# by scripts/check-package.sh.)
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

# The page names the folders of the install under PREFIX, each there, and
# no folder of another prefix.
expect_man_paths() {
  local root=$1 prefix=$2 page named
  page=$root$prefix/share/man/man1/pelvan.1
  for named in "$prefix/share/pelvan/pelvdos.com" "$prefix/share/doc/pelvan"; do
    grep -qF "$named" "$page" || fail "the manual page does not name $named"
  done
  while read -r named; do
    # A program for another system that this build did not make is named all the same.
    [[ $named == "$prefix"/share/pelvan/* && ! -f $build/${named##*/} ]] && continue
    [[ -e $root$named ]] || fail "the manual page names $named, which the install does not hold"
  done < <(grep -oE "$prefix/share/[^ ,)]*" "$page" | sort -u)
  if grep -E '/usr(/local)?/share/(pelvan|doc)' "$page" | grep -vF "$prefix/share/"; then
    fail "the manual page names another prefix's paths"
  fi
}

# The units as systemd reads them, for one instance: not a word of
# complaint. The service runs the program of its own install.
verify_units() {
  local units=$1 program=$2 dir out
  dir=$(mktemp -d "$work/units.XXXXXX")
  cp "$units/pelvan@.service" "$dir/pelvan@example.service"
  cp "$units/pelvan@.timer" "$dir/pelvan@example.timer"
  grep -qxF "ExecStart=$program /etc/pelvan/%i.ctl" "$dir/pelvan@example.service" ||
    fail "the service does not run $program"
  [[ -x $program ]] || return 0
  if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is absent (apt-get install systemd): the units are not verified"
    return 0
  fi
  out=$(systemd-analyze verify --man=no "$dir/pelvan@example.service" "$dir/pelvan@example.timer" 2>&1) ||
    fail "systemd-analyze verify: $out"
  [[ -z $out ]] || fail "systemd-analyze verify: $out"
}

shipped=(bin/pelvan share/man/man1/pelvan.1 share/doc/pelvan/README.md share/doc/pelvan/LICENSE
         share/doc/pelvan/examples/pelvan.ctl share/doc/pelvan/examples/nodelist.115
         share/doc/pelvan/examples/pelvan.logrotate lib/systemd/system/pelvan@.service
         lib/systemd/system/pelvan@.timer)
[[ -f $build/pelvdos.com ]] && shipped+=(share/pelvan/pelvdos.com)
[[ -f $build/pelvan.exe ]] && shipped+=(share/pelvan/pelvan.exe)

echo "== cmake --install into DESTDIR"
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
expect_files "$work/root/usr" "${shipped[@]}"
expect_man_paths "$work/root" /usr
verify_units "$work/root/usr/lib/systemd/system" /usr/bin/pelvan
run_example "$work/root/usr/bin/pelvan"

echo "== cmake --install into a prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
expect_files "$prefix" "${shipped[@]}"
expect_man_paths "" "$prefix"
verify_units "$prefix/lib/systemd/system" "$prefix/bin/pelvan"
run_example "$prefix/bin/pelvan"
echo "installs and runs under both"
