#!/usr/bin/env bash
# Compiles every core module (not the platform layer) as for a 16-bit DOS
# target, which proves the core needs nothing of the hosted library: no
# exceptions, RTTI, library strings, containers, streams or system calls.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# libstdc++'s headers want this file under -m16; the core takes nothing from it.
mkdir -p "$work/include/gnu"
: > "$work/include/gnu/stubs-32.h"
# The core sees only the interface and the widths of the 16-bit platform:
# its own list of them, which holds nothing but constants, so that a new one
# is never missing here.
mkdir -p "$work/platform"
cp src/platform/dos/platform_types.h "$work/platform/platform_types.h"
status=0
for source in src/*.cpp; do
  if ! g++ -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-pic -fno-pie \
      -fno-asynchronous-unwind-tables -fno-stack-protector -fcf-protection=none -Os -std=c++20 -Wall -Wextra -Werror \
      -DPELVAN_VERSION='"0.0"' -isystem "$work/include" -I src -I "$work/platform" -c "$source" -o "$work/$(basename "$source").o"; then
    echo "not freestanding: $source" >&2
    status=1
  fi
done
# Nothing from the hosted library may be called: every symbol a module needs
# is another core module's, the platform interface's, or compiler support
# that a freestanding platform supplies.
if [[ $status -eq 0 ]]; then
  support='^(memcpy|memset|memmove|memcmp|strlen|__cxa_atexit|__dso_handle|__cxa_pure_virtual|__(u)?(div|mod)di3|_Znw[jm]|_ZdlPv[jm]?)$'
  defined=$(nm --defined-only "$work"/*.o | awk '{print $3}' | sort -u)
  for symbol in $(nm -u "$work"/*.o | awk 'NF {print $2}' | sort -u); do
    grep -Eq "$support" <<<"$symbol" && continue
    c++filt "$symbol" | grep -q '^platform::' && continue
    grep -qx "$symbol" <<<"$defined" && continue
    echo "core calls outside the platform interface: $(c++filt "$symbol")" >&2
    status=1
  done
fi
[[ $status -eq 0 ]] && echo "core modules compile freestanding for a 16-bit target"
exit $status
