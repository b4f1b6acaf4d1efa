#!/usr/bin/env python3
"""The DOS objects hold only instructions an 80386 without a coprocessor runs.

    check_objects.py OBJDUMP OBJECT...

A change of compiler flags that lets g++ pick newer instructions (cmov hangs
the program on real hardware and in some emulators) fails here at once.
"""
import re
import subprocess
import sys

FORBIDDEN = re.compile(
    r"^(cmov\w*|bswap|cmpxchg\w*|xadd|cpuid|rdtsc\w*|invlpg|wbinvd|invd|rsm|sysenter|sysexit|syscall|"
    r"f\w+|\w*xmm\w*|movnt\w*|pause|lfence|sfence|mfence|ud2|endbr\w*|popcnt|lzcnt|tzcnt|movbe)$")


def main():
    objdump, objects = sys.argv[1], sys.argv[2:]
    listing = subprocess.run([objdump, "-d", "-m", "i8086", *objects], capture_output=True, text=True,
                             check=True).stdout
    bad = []
    current = "?"
    for line in listing.splitlines():
        if line.endswith(">:"):
            current = line.split("<", 1)[-1].rstrip(">:")
        parts = line.split("\t")
        if len(parts) < 3:
            continue
        words = parts[2].split()
        # prefixes such as addr32 or rep come before the mnemonic
        mnemonic = next((w for w in words if w not in ("addr32", "data32", "rep", "repz", "repnz", "lock")), "")
        if FORBIDDEN.match(mnemonic) and "%xmm" not in mnemonic:
            bad.append(f"{current}: {parts[2].strip()}")
        if "%xmm" in parts[2] or "%st" in parts[2]:
            bad.append(f"{current}: {parts[2].strip()}")
    if bad:
        print("instructions beyond the 80386 in the DOS program:")
        print("\n".join(sorted(set(bad))[:40]))
        return 1
    print(f"{len(objects)} objects: 80386 instructions only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
