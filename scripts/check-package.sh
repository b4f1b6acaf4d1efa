#!/usr/bin/env bash
# The Debian package as a packager makes and a sysop installs it: built with
# dpkg-buildpackage from a copy of the tree in a scratch folder (it writes
# its results beside the tree it builds), linted, installed with dpkg, run
# on the bundled example, its manual page found, and removed again. Needs
# root for dpkg -i; run by .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What a package build would put beside the tree: none of it may appear.
beside() { find .. -maxdepth 1 \( -name 'pelvan_*' -o -name 'pelvan-dbgsym_*' \) | sort; }
beside_before=$(beside)

echo "== dpkg-buildpackage from a copy of the tree"
# The files git knows or would add, as they stand in the working tree; none
# of the build folders.
tree=$work/pelvan
mkdir "$tree"
git -c safe.directory="$PWD" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$tree"
(cd "$tree" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || { tail -40 "$work/build.log"; fail "dpkg-buildpackage"; }
[[ $(beside) == "$beside_before" ]] || fail "the package build left files beside the tree"

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb=$work/pelvan_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb"
dpkg --compare-versions "$version" lt "${version%%~*}" || fail "$version does not sort below ${version%%~*}"

echo "== lintian"
lintian --fail-on error,warning --display-info "$work"/*.changes || fail "lintian"

if dpkg-query -W -f='${Status}' pelvan 2>/dev/null | grep -q "ok installed"; then
  echo "pelvan is installed on this machine already: the package is not installed over it"
  exit 0
fi

echo "== dpkg -i, a run of the installed program, man -w, dpkg -r"
# Slim images tell dpkg to leave out manual pages and documentation; this
# package's are part of what is checked.
dpkg --path-include='/usr/share/man/man1/pelvan.1.gz' --path-include='/usr/share/doc/pelvan/*' -i "$deb" >/dev/null ||
  fail "dpkg -i"
trap 'dpkg -r pelvan >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
[[ $(command -v pelvan) == /usr/bin/pelvan ]] || fail "pelvan is not /usr/bin/pelvan"
[[ $(pelvan --version) == "pelvan ${version/\~/}" ]] || fail "pelvan --version says $(pelvan --version)"
run=$work/run
mkdir "$run"
cp /usr/share/doc/pelvan/examples/pelvan.ctl /usr/share/doc/pelvan/examples/nodelist.115 "$run"/
(cd "$run" && pelvan </dev/null >stdout 2>stderr) || fail "pelvan on the example: exit $? ($(cat "$run/stderr"))"
[[ $(head -c 39 "$run/short.115") == ";A            ** Shortlist **          " ]] || fail "no stamped list"
page=$(cd / && man -w pelvan) || fail "man -w pelvan"
[[ $page == /usr/share/man/man1/pelvan.1.gz ]] || fail "man -w pelvan gives $page"
for named in /usr/share/pelvan/pelvdos.com /usr/share/pelvan/pelvan.exe /usr/share/doc/pelvan; do
  zgrep -qF "$named" "$page" || fail "the manual page does not name $named"
  [[ -e $named ]] || fail "the package does not hold $named"
done
[[ -f /usr/share/doc/pelvan/examples/pelvan.logrotate ]] || fail "no logrotate example"
# The timer and its service as systemd reads them, for one instance.
units=$work/units
mkdir "$units"
for kind in service timer; do
  [[ -f /lib/systemd/system/pelvan@.$kind ]] || fail "the package does not hold /lib/systemd/system/pelvan@.$kind"
  cp "/lib/systemd/system/pelvan@.$kind" "$units/pelvan@example.$kind"
done
verified=$(systemd-analyze verify "$units/pelvan@example.service" "$units/pelvan@example.timer" 2>&1) ||
  fail "systemd-analyze verify: $verified"
[[ -z $verified ]] || fail "systemd-analyze verify: $verified"
# The packaging tools strip and rewrite what they take for programs; the DOS
# and Windows programs must come out as the build made them.
for program in pelvdos.com pelvan.exe; do
  cmp -s "/usr/share/pelvan/$program" "$tree"/obj-*/"$program" || fail "the package changed $program"
done

installed=$(dpkg-query -L pelvan)
dpkg -r pelvan >/dev/null || fail "dpkg -r"
trap 'rm -rf "$work"' EXIT
while read -r f; do
  [[ -d $f || ! -e $f ]] || fail "dpkg -r left $f"
done <<<"$installed"
echo "the package builds, is lintian-clean, installs, runs and removes cleanly"
