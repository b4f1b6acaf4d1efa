#!/usr/bin/env python3
"""A DOS run on the 1996 list against the floor of reading it, in one DOSBox
session, timed by the host's clock.

    bench/dos_speed.py BUILD_DIR [SHARED_DIR] [ROUNDS]

BUILD_DIR holds pelvdos.com. The floor is dos_read_probe.S (assembled here):
INT 21h reads of 32 KiB and a lodsb/cmp loop over each byte. Each round runs
the probe, pelvdos with the source CRC checked and pelvdos with SOURCE_CRC
IGNORE; the batch touches a marker file between the runs, and the markers'
times on the host give each run's cost. Prints a table of the medians.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "dos"))
import dosbox_e2e  # noqa: E402  (the tests' DOSBox settings, so both time the same machine)

PROBE_LD = """OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS { . = 0x100; .text : { *(.text) } .bss (NOLOAD) : { *(.bss) } }
"""
CONF = dosbox_e2e.DOSBOX_CONF.format(machine="svga_s3")
CTL = ("SOURCELIST NODELIST\r\nTARGETLIST SHORT\r\nINCLUDE_REGION 10\r\nINCLUDE_REGION 50\r\n"
       "INCL_REGN_INDP 17\r\nINCLUDE_NET 203\r\nINCLUDE_NET 261\r\nINCLUDE_NET 2410\r\n")


def build_probe(work):
    obj, elf, com = (os.path.join(work, n) for n in ("probe.o", "probe.elf", "PROBE.COM"))
    with open(os.path.join(work, "probe.ld"), "w") as f:
        f.write(PROBE_LD)
    subprocess.run(["as", "--32", "-o", obj, os.path.join(HERE, "dos_read_probe.S")], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "--no-warn-rwx-segments", "-T", os.path.join(work, "probe.ld"),
                    "-o", elf, obj], check=True)
    subprocess.run(["objcopy", "-O", "binary", elf, com], check=True)
    return com


def main():
    build = sys.argv[1]
    shared = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "..", "shared")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    source = os.path.join(shared, "data", "nodelists", "fidonet-1996", "nodelist.362")
    work = tempfile.mkdtemp(prefix="pelvan-dos-speed-")
    try:
        drive = os.path.join(work, "c")
        os.makedirs(drive)
        shutil.copy(build_probe(work), os.path.join(drive, "PROBE.COM"))
        shutil.copy(os.path.join(build, "pelvdos.com"), os.path.join(drive, "PELVDOS.COM"))
        shutil.copy(source, os.path.join(drive, "NODELIST.362"))
        with open(os.path.join(drive, "PELVAN.CTL"), "w", newline="") as f:
            f.write(CTL)
        with open(os.path.join(drive, "IGNORE.CTL"), "w", newline="") as f:
            f.write(CTL + "SOURCE_CRC IGNORE\r\n")
        runs = [("probe", "PROBE.COM NODELIST.362"), ("pelvdos", "PELVDOS.COM > NUL"),
                ("pelvdos, SOURCE_CRC IGNORE", "PELVDOS.COM IGNORE.CTL > NUL")]
        batch = ["@echo off", "echo x > M0.MRK"]
        mark = 1
        for _ in range(rounds):
            for _, command in runs:
                batch += [command, f"echo x > M{mark}.MRK"]
                mark += 1
        with open(os.path.join(drive, "RUN.BAT"), "w", newline="") as f:
            f.write("\r\n".join(batch) + "\r\n")
        with open(os.path.join(work, "dosbox.conf"), "w") as f:
            f.write(CONF)
        env = dict(os.environ, HOME=work, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        subprocess.run(["dosbox", "-conf", os.path.join(work, "dosbox.conf"), "-c", f"mount c {drive}", "-c", "c:",
                        "-c", "call RUN.BAT", "-c", "exit"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=1800, check=True)
        stamps = [os.stat(os.path.join(drive, f"M{i}.MRK")).st_mtime_ns for i in range(mark)]
        costs = {name: [] for name, _ in runs}
        for i in range(1, mark):
            costs[runs[(i - 1) % len(runs)][0]].append((stamps[i] - stamps[i - 1]) / 1e9)
        floor = statistics.median(costs["probe"])
        print(f"{os.path.getsize(source)} bytes, {rounds} rounds, medians (s) by the host's clock")
        print("| run | median s | x the probe | fastest s |")
        print("|---|---|---|---|")
        for name, _ in runs:
            m = statistics.median(costs[name])
            print(f"| {name} | {m:.3f} | {m / floor:.1f} | {min(costs[name]):.3f} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
