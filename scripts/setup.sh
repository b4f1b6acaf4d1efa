#!/usr/bin/env bash
# Installs what building (and, with "tests", testing; with "bench", the
# benchmark) needs on a Debian machine, leaving alone what is already there.
set -euo pipefail

# zlib unpacks the zipped lists (libz-mingw-w64-dev for pelvan.exe).
packages=(g++ cmake make zlib1g-dev libz-mingw-w64-dev)
if [[ "${1:-}" == tests ]]; then
  packages+=(libgtest-dev tmux dosbox python3 groff-base logrotate g++-mingw-w64-i686 wine wine32:i386 wine64
             crashmail ifcico zip unzip systemd)
fi
# bench/run.sh compares the program with an awk filter run by mawk;
# bench/archive.sh a zipped list's run with unzip.
if [[ "${1:-}" == bench ]]; then
  packages+=(mawk zip unzip)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# wine runs the 32-bit Windows program with the i386 architecture's libraries.
if [[ " ${missing[*]} " == *" wine32:i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
