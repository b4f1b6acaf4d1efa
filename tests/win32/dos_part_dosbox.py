#!/usr/bin/env python3
"""The DOS part of pelvan.exe in DOSBox.

    dos_part_dosbox.py --list
    dos_part_dosbox.py --case NAME --pelvdos COM --pelvan-exe EXE --stub-screen EXE
                       --pelvan-screen LINUX_SCREEN_PROGRAM --pelvan LINUX_PROGRAM [--shared DIR] [--keep]

One DOSBox session runs pelvdos in C:\\D1 and pelvan.exe in C:\\D2 on the same
files, each with its standard output in OUT.TXT: the two must leave the same
files, the same output and the same errorlevel. Then, in C:\\D3, the DOS part
built to copy the screen into SCREEN.DMP runs after the screen was cleared
and some lines written, and the screen is checked: the banner begins where
the cursor stood and nothing above it was cleared.

Exit status 77 tells CTest that the case was skipped, with the reason printed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))
import dosbox_e2e as dos  # noqa: E402

SKIP = 77
Failure = dos.Failure
ROWS = dos.ROWS


class Case:
    def __init__(self, base, lines_before, check_screen):
        self.base = base                  # a case of the DOS tests: the files
        self.lines_before = lines_before  # lines echoed before the screen run
        self.check_screen = check_screen  # function(ctx, case, rows)


def echo_lines(n):
    return [f"line{i:02d}" for i in range(1, n + 1)]


def banner_after_lines(ctx, case, rows):
    """Rows 1 to n keep the lines; from row n+1 the screen is the Linux
    build's in-memory screen, moved down by n rows."""
    n = len(case.lines_before)
    for r, text in enumerate(echo_lines(n)):
        if rows[r].rstrip() != text:
            raise Failure(f"row {r + 1} is {rows[r].rstrip()!r}, expected the line {text!r} left as it was")
    linux = linux_rows(ctx, case)
    for r in range(n, ROWS):
        want = linux[r - n].rstrip().replace("Linux 64 bit", "DOS")
        if rows[r].rstrip() != want:
            raise Failure(f"row {r + 1} is {rows[r].rstrip()!r}, expected {want!r}")


def scrolled_from_last_row(ctx, case, rows):
    """Started on the last row: the banner scrolls the lines up, the last of
    them stays right above it, and the first ones are gone."""
    top = next((r for r, row in enumerate(rows) if row.startswith("╔")), None)
    if top is None or top + 5 > ROWS:
        raise Failure(f"no whole banner on the screen: {[row.rstrip() for row in rows]}")
    if not rows[top + 1].startswith("║ Pellivanto v1.0b") or not rows[top + 4].startswith("╚"):
        raise Failure(f"banner rows {rows[top:top + 5]!r}")
    lines = echo_lines(len(case.lines_before))
    for k in range(top):
        want = lines[len(lines) - top + k]
        if rows[k].rstrip() != want:
            raise Failure(f"row {k + 1} is {rows[k].rstrip()!r}, expected the scrolled line {want!r}")
    if any(row.rstrip() == lines[0] for row in rows):
        raise Failure("the first line is still on the screen: nothing scrolled")
    if not any("- Added" in row for row in rows[top + 5:]):
        raise Failure("no added mark below the banner")


def linux_rows(ctx, case):
    work = tempfile.mkdtemp(prefix="pelvan-dospart-linux-")
    try:
        dos.lay_out(work, case.base, linux=True)
        screen = os.path.join(work, ".screen")
        subprocess.run([ctx.pelvan_screen, str(dos.COLUMNS), str(ROWS), screen, "--out-elsewhere", "--"] +
                       case.base.linux_args, cwd=work, capture_output=True, timeout=120,
                       env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
        with open(screen, encoding="utf-8") as f:
            return f.read().split("\n")[:ROWS]
    finally:
        shutil.rmtree(work, ignore_errors=True)


CASES = {
    "after_a_few_lines": lambda ctx: Case(dos.case_example(ctx), echo_lines(3), banner_after_lines),
    "cursor_on_last_row": lambda ctx: Case(dos.case_example(ctx), echo_lines(30), scrolled_from_last_row),
    "text_mode": lambda ctx: Case(dos.case_text_mode(ctx), echo_lines(2), banner_after_lines),
    "real_lists": lambda ctx: Case(dos.case_real_lists(ctx), echo_lines(1), None),
    # The DOS part holds as many include entries as pelvdos, and not one more.
    "entries_at_limit": lambda ctx: Case(dos.case_documented_entries_with_diffs(ctx), echo_lines(1), None),
    "entries_past_limit": lambda ctx: Case(dos.case_out_of_memory(ctx), echo_lines(1), None),
    # The downlinks' diff of real weeks, as pelvdos (and Linux) makes it.
    "target_diff_real_weeks": lambda ctx: Case(dos.case_target_diff_real_weeks(ctx), echo_lines(1), None),
}


def run(ctx, case, root):
    drive = os.path.join(root, "c")
    for d in ("D1", "D2", "D3"):
        dos.lay_out(os.path.join(drive, d), case.base)
    shutil.copy(ctx.pelvdos, os.path.join(drive, "PELVDOS.COM"))
    shutil.copy(ctx.pelvan_exe, os.path.join(drive, "PELVAN.EXE"))
    shutil.copy(ctx.stub_screen, os.path.join(drive, "PELVSSCR.EXE"))
    args = case.base.args
    batch = ["@echo off"]
    for d, program in (("D1", "PELVDOS.COM"), ("D2", "PELVAN.EXE")):
        batch += [f"cd {d}", f"C:\\{program} {args}> OUT.TXT"] + dos.errorlevel_ladder("EL.TXT") + ["cd .."]
    batch += ["cd D3", "cls"] + [f"echo {line}" for line in case.lines_before]
    batch += [f"C:\\PELVSSCR.EXE {args}> OUT.TXT"] + dos.errorlevel_ladder("EL.TXT") + ["cd .."]
    with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
        f.write(("\r\n".join(batch) + "\r\n").encode("latin-1"))
    with open(os.path.join(root, "dosbox.conf"), "w") as f:
        f.write(dos.DOSBOX_CONF.format(machine="svga_s3"))
    env = dict(os.environ, HOME=root, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    cmd = [ctx.dosbox, "-conf", os.path.join(root, "dosbox.conf"), "-c", f"mount c {drive}", "-c", "c:",
           "-c", "call RUN.BAT", "-c", "exit"]
    with open(os.path.join(root, "dosbox.log"), "wb") as log:
        subprocess.run(cmd, env=env, stdout=log, stderr=subprocess.STDOUT, timeout=240)
    results = {}
    for d in ("D1", "D2", "D3"):
        path = os.path.join(drive, d)
        try:
            with open(os.path.join(path, "EL.TXT"), "rb") as f:
                level = f.read().split()
            with open(os.path.join(path, "OUT.TXT"), "rb") as f:
                out = f.read()
        except FileNotFoundError:
            raise Failure(f"{d}: the program did not return to DOS, or DOSBox did not start")
        results[d] = (level, out, dos.read_outputs(path))
    with open(os.path.join(drive, "D3", "SCREEN.DMP"), "rb") as f:
        rows, _ = dos.screen_rows(f.read())
    return results, rows


def check(ctx, case, root):
    results, rows = run(ctx, case, root)
    pelvdos, pelvan, screen_run = results["D1"], results["D2"], results["D3"]
    if pelvan[0] != pelvdos[0] or screen_run[0] != pelvdos[0]:
        raise Failure(f"errorlevels pelvdos {pelvdos[0]}, pelvan.exe {pelvan[0]}, screen build {screen_run[0]}")
    if pelvan[2] != pelvdos[2]:
        differing = sorted(n for n in set(pelvan[2]) | set(pelvdos[2]) if pelvan[2].get(n) != pelvdos[2].get(n))
        raise Failure(f"pelvan.exe left other files than pelvdos: {differing}")
    if pelvan[1] != pelvdos[1] or screen_run[1] != pelvdos[1] or screen_run[2] != pelvdos[2]:
        raise Failure(f"standard output of pelvan.exe {pelvan[1]!r}, of pelvdos {pelvdos[1]!r}")
    if b"Running in DOS Mode" not in pelvan[1]:
        raise Failure("pelvan.exe did not run its DOS part")
    if case.check_screen:
        case.check_screen(ctx, case, rows)


def main():
    if sys.argv[1:] == ["--list"]:
        print(" ".join(CASES))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--pelvdos", required=True)
    parser.add_argument("--pelvan-exe", required=True)
    parser.add_argument("--stub-screen", required=True)
    parser.add_argument("--pelvan-screen", required=True)
    parser.add_argument("--pelvan", required=True)
    dos.add_common_arguments(parser)
    ctx = parser.parse_args()
    ctx.dosbox = shutil.which("dosbox")
    if ctx.dosbox is None:
        print("SKIP: dosbox is not installed (apt-get install dosbox); the DOS part was not run")
        return SKIP
    return dos.run_case(ctx.case, CASES[ctx.case](ctx), lambda case, root: check(ctx, case, root), "pelvan-dospart",
                        ctx.keep)


if __name__ == "__main__":
    sys.exit(main())
