#!/usr/bin/env python3
"""Ctrl-C under pelvan.exe with its streams redirected: what the stream
buffers held must reach the files before the process ends.

    console_event_wine.py --probe CONSOLE_EVENT_PROBE.EXE --prefix WINEPREFIX

Exit status 77 tells CTest that the check was skipped, with the reason.
"""

import os
import subprocess
import sys
import tempfile

from wine_probe import SKIP, probe_arguments

CONTROL_C_EXIT = 0xC000013A


def run(probe, prefix, lines, work):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="")
    out_name, err_name = os.path.join(work, "out.txt"), os.path.join(work, "err.txt")
    with open(out_name, "wb") as out, open(err_name, "wb") as err:
        done = subprocess.run(["wine", probe, str(lines)], cwd=work, env=env, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=120)
    with open(out_name, "rb") as f:
        out_bytes = f.read()
    with open(err_name, "rb") as f:
        err_bytes = f.read()
    return done.returncode, out_bytes, err_bytes


def main():
    args = probe_arguments()
    if args is None:
        return SKIP
    failures = []
    # Fewer lines than one buffer holds, and more: the first part of the
    # longer case has gone out already, the rest waits in the buffer.
    for lines in (3, 20000):
        with tempfile.TemporaryDirectory() as work:
            status, out, err = run(args.probe, args.prefix, lines, work)
        want = b"".join(b"line %d\r\n" % i for i in range(1, lines + 1))
        if status not in (CONTROL_C_EXIT, CONTROL_C_EXIT & 0xFF):
            failures.append(f"{lines} lines: exit status {status:#x}, not that of Ctrl-C")
        if out != want:
            got = out.count(b"\n")
            failures.append(f"{lines} lines: standard output holds {got} lines, ends {out[-30:]!r}")
        if err.replace(b"\r", b"") != b"last warning\n":
            failures.append(f"{lines} lines: standard error holds {err!r}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
