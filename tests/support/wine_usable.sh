#!/bin/sh
# Exit 0 where wine can run pelvan.exe here; otherwise print why (as a
# CTest skip reason) and exit 77. wine runs the 32-bit program with its
# 32-bit loader, which some kernels (or hypervisors) cannot execute even
# with wine installed: "wine --version" is the smallest thing that needs it.
command -v wine >/dev/null 2>&1 || {
    echo "SKIP: wine is not installed (dpkg --add-architecture i386; apt-get install wine wine32:i386 wine64)"
    exit 77
}
if ! out=$(WINEDEBUG=-all wine --version 2>&1); then
    echo "SKIP: wine is installed but cannot start on this machine: $out" | head -n 1
    exit 77
fi
exit 0
