#!/usr/bin/env python3
"""The Windows layer's directory search in wine: which names match, and the
DOS date stamps it gives.

    search_wine.py --probe SEARCH_PROBE.EXE --prefix WINEPREFIX

The stamps are taken with TZ=Europe/Berlin: a last write in summer takes the
summer offset and one in winter the winter offset, whatever the date of the
test run (today's offset applied to both would get one of them wrong).
Exit status 77 tells CTest that the check was skipped, with the reason.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from wine_probe import SKIP, probe_arguments


def pack(year, month, day, hour, minute, second):
    return ((year - 1980) << 9 | month << 5 | day), (hour << 11 | minute << 5 | second // 2)


def utc(text):
    """Seconds since the epoch of "YYYY-MM-DD HH:MM" in UTC."""
    import calendar
    import time
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M"))


# name -> (last write in UTC, the local date and time DOS should see)
STAMPS = {
    "NODELIST.183": ("2020-07-01 22:30", (2020, 7, 2, 0, 30, 0)),     # CEST, UTC+2: the next day
    "NODELIST.001": ("2020-01-01 22:30", (2020, 1, 1, 23, 30, 0)),    # CET, UTC+1: the same day
    "NODELIST.300": ("2020-10-25 00:30", (2020, 10, 25, 2, 30, 0)),   # the last hour of summer time
    "NODELIST.301": ("2020-10-25 01:30", (2020, 10, 25, 2, 30, 0)),   # the first hour of winter time
    "NODELIST.079": ("1979-12-31 12:00", None),                       # before 1980: no stamp
    "NODELIST.110": ("2110-01-01 12:00", (2107, 12, 31, 23, 59, 58)),  # after 2107: the last day DOS names
    "NODELIST": ("2020-04-24 10:00", (2020, 4, 24, 12, 0, 0)),        # NAME alone matches NAME.*
}
LONG_NAME = "nodelist-with-a-long-name.115"


class Failure(Exception):
    pass


def probe(ctx, work, *args):
    env = dict(os.environ, WINEPREFIX=ctx.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               TZ="Europe/Berlin", DISPLAY="")
    done = subprocess.run(["wine", ctx.probe] + list(args), cwd=work, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        raise Failure(f"search_probe {' '.join(args)}: status {done.returncode}, {done.stderr!r}")
    return done.stdout.decode("latin-1").replace("\r", "").splitlines()


def check(ctx, work):
    for name, (when, _) in STAMPS.items():
        with open(os.path.join(work, name), "wb"):
            pass
        os.utime(os.path.join(work, name), (utc(when), utc(when)))
    os.mkdir(os.path.join(work, "NODELIST.DIR"))
    with open(os.path.join(work, LONG_NAME), "wb"):
        pass
    with open(os.path.join(work, "OTHER.115"), "wb"):
        pass

    found = {}
    for line in probe(ctx, work, "find", "NODELIST.*"):
        name, date, time = line.split()
        found[name] = (int(date, 16), int(time, 16))
    if set(found) != set(STAMPS):
        raise Failure(f"NODELIST.* gave {sorted(found)}, expected {sorted(STAMPS)} (no folder, no other name)")
    for name, (when, local) in STAMPS.items():
        want = pack(*local) if local else (0, 0)
        if found[name] != want:
            raise Failure(f"{name} written {when} UTC: stamp {found[name][0]:04x} {found[name][1]:04x}, "
                          f"expected {want[0]:04x} {want[1]:04x} ({local} in Berlin)")

    # A match that the system makes through the 8.3 alias of a long name
    # does not count.
    alias = probe(ctx, work, "short", LONG_NAME)
    if not alias or alias[0] in ("", LONG_NAME) or "." not in alias[0]:
        print(f"SKIP: wine gave {LONG_NAME} no 8.3 alias ({alias!r}); the alias check was not made")
        return SKIP
    pattern = alias[0].rsplit(".", 1)[0] + ".*"
    if LONG_NAME not in probe(ctx, work, "system", pattern):
        print(f"SKIP: FindFirstFileA does not match {LONG_NAME} by its alias {pattern}; nothing to check")
        return SKIP
    through_alias = probe(ctx, work, "find", pattern)
    if through_alias:
        raise Failure(f"{pattern}, the 8.3 alias of {LONG_NAME}, gave {through_alias}: only long names count")
    return 0


def main():
    ctx = probe_arguments()
    if ctx is None:
        return SKIP
    work = tempfile.mkdtemp(prefix="pelvan-wine-search-")
    try:
        status = check(ctx, work)
    except Failure as failure:
        print(f"FAIL: {failure} (files in {work})")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    if status == 0:
        print("ok: names and stamps as DOS gives them")
    return status


if __name__ == "__main__":
    sys.exit(main())
