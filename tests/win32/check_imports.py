#!/usr/bin/env python3
"""pelvan.exe runs on Windows XP SP3: every function it imports is in the
allowed list (XP's KERNEL32 and msvcrt), it imports from no other DLL, and
its header asks for Windows 5.1 and no later.

    check_imports.py OBJDUMP PELVAN.EXE ALLOWED_LIST
"""

import re
import subprocess
import sys


def allowed(path):
    names = set()
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                names.add((fields[0].lower(), fields[1]))
    return names


def imports(dump):
    """(dll, function) for every import the dump's import tables list, by
    name or by ordinal."""
    found, dll, inside = [], None, False
    for line in dump.splitlines():
        if line.startswith("The Import Tables"):
            inside = True
            continue
        if inside and re.match(r"The |There is", line):
            break
        if not inside:
            continue
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            continue
        m = re.match(r"\s+[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
        if dll and m:
            found.append((dll, m.group(2)))
        elif dll and re.match(r"\s+[0-9a-f]+\s+<none>", line):
            found.append((dll, "ordinal " + line.split()[-1]))
    return found


def header_version(dump, field):
    m = re.search(rf"^{field}\s+(\d+)", dump, re.M)
    return int(m.group(1)) if m else None


def main():
    objdump, exe, allowed_path = sys.argv[1:4]
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    ok = allowed(allowed_path)
    found = imports(dump)
    if not found:
        print(f"FAIL: no imports read from {exe}")
        return 1
    bad = sorted({f"{dll} {name}" for dll, name in found if (dll, name) not in ok})
    for entry in bad:
        print(f"FAIL: {entry} is not in {allowed_path} (not known to be in Windows XP)")
    for major, minor in (("MajorOSystemVersion", "MinorOSystemVersion"),
                         ("MajorSubsystemVersion", "MinorSubsystemVersion")):
        version = (header_version(dump, major), header_version(dump, minor))
        if version != (5, 1):
            print(f"FAIL: {major}/{minor} {version}, expected (5, 1): the header must say Windows XP")
            bad.append(major)
    if bad:
        return 1
    print(f"ok: {len(found)} imports, all in Windows XP; the header asks for 5.1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
