#!/usr/bin/env python3
"""pelvan.exe carries the image checksum of the file it is: the field that
the linker's tools report (read here with the cross objdump) equals the sum
over the file's 16-bit words, carry folded back in, plus its length.

Usage: pe_checksum_test.py PELVAN.EXE"""
import re
import shutil
import subprocess
import sys


def image_checksum(data):
    lfanew = int.from_bytes(data[0x3C:0x40], "little")
    field = lfanew + 24 + 64  # PE signature and COFF header, then the optional header's CheckSum
    total = 0
    for i in range(0, len(data), 2):
        word = 0 if field <= i < field + 4 else int.from_bytes(data[i:i + 2].ljust(2, b"\0"), "little")
        total = (total & 0xFFFF) + (total >> 16) + word
    total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + len(data)


def main():
    exe = sys.argv[1]
    objdump = shutil.which("i686-w64-mingw32-objdump")
    if objdump is None:
        print("i686-w64-mingw32-objdump is absent (apt-get install binutils-mingw-w64-i686)")
        return 77
    shown = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    stored = int(re.search(r"^CheckSum\s+([0-9a-fA-F]+)", shown, re.M).group(1), 16)
    with open(exe, "rb") as f:
        computed = image_checksum(f.read())
    print(f"stored {stored:#010x}, computed {computed:#010x}")
    return 0 if stored == computed and stored != 0 else 1


if __name__ == "__main__":
    sys.exit(main())
