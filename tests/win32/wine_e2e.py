#!/usr/bin/env python3
"""End-to-end runs of pelvan.exe in wine, checked against the Linux build.

    wine_e2e.py --list
    wine_e2e.py --case NAME --exe PELVAN.EXE --pelvan LINUX_PROGRAM --prefix DIR
                [--shared DIR] [--examples DIR] [--keep]
    wine_e2e.py --make-prefix DIR | --drop-prefix DIR

The cases are the DOS tests' own (tests/dos/dosbox_e2e.py). Each lays out
its files twice; pelvan.exe runs on one copy in wine with its standard
output in a file, and the Linux program on the other. Every file the runs
leave must be byte-identical, the standard output must be the Linux one with
CR LF line ends, code page 437 and the mode line of the Windows program, the
standard error the Linux one in the same form (its warnings and messages),
and the exit statuses must agree. Both run with TZ=UTC.

Exit status 77 tells CTest that the case was skipped, with the reason printed.
"""

import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))
import dosbox_e2e as dos  # noqa: E402

SKIP = 77
Failure = dos.Failure

# Cases that the Linux build cannot mirror, checked by their own expectations
# instead: a backslash separates directories here as in DOS.
LIKE_DOS = {"target_is_source"}

# Cases whose messages end in the system's own words for a failure, which
# differ between the systems: their standard error is not compared.
SYSTEM_REASONS = {"stamp_failure", "write_failure"}

# Cases whose own checks hold in the 32-bit program as well as in DOS.
OWN_CHECKS_APPLY = {"example", "newest_by_date", "text_mode", "real_lists", "directory_names", "examples",
                    "no_wanted"}


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                TZ="UTC", DISPLAY="", LANG="C.UTF-8", LC_ALL="C.UTF-8")


def make_prefix(prefix):
    """A fresh prefix for this test run: wine builds it on its first start."""
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(os.path.dirname(prefix) or ".", exist_ok=True)
    started = time.monotonic()
    done = subprocess.run(["wineboot", "-i"], env=wine_env(prefix), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=280)
    subprocess.run(["wineserver", "-w"], env=wine_env(prefix), timeout=120)
    if done.returncode != 0:
        print(done.stderr.decode(errors="replace"))
        return 1
    print(f"wine prefix made in {time.monotonic() - started:.1f} s")
    return 0


def drop_prefix(prefix):
    subprocess.run(["wineserver", "-k"], env=wine_env(prefix), timeout=60)
    shutil.rmtree(prefix, ignore_errors=True)
    return 0


def limit(case):
    if not case.file_limit:
        return None

    def apply():
        # A write past the limit then fails instead of ending the program.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_limit, case.file_limit))
    return apply


def run_wine(ctx, case, work):
    dos.lay_out(work, case, linux=True)
    exe = os.path.join(os.path.dirname(work), "pelvan.exe")
    shutil.copy(ctx.exe, exe)
    # Files, not pipes: a wineserver that this run starts would hold a pipe
    # open for seconds after the program has ended.
    out_name, err_name = os.path.join(work, "..", "wine-out.txt"), os.path.join(work, "..", "wine-err.txt")
    with open(out_name, "wb") as out, open(err_name, "wb") as err:
        done = subprocess.run(["wine", exe] + case.linux_args, cwd=work, env=wine_env(ctx.prefix),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=240,
                              preexec_fn=limit(case))
    with open(out_name, "rb") as f:
        stdout = f.read()
    with open(err_name, "rb") as f:
        stderr = f.read()
    return done.returncode, stdout, stderr, dos.read_outputs(work)


def run_linux(ctx, case, work):
    dos.lay_out(work, case, linux=True)
    env = dict(os.environ, TZ="UTC", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    done = subprocess.run([ctx.pelvan] + case.linux_args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120, preexec_fn=limit(case))
    return done.returncode, done.stdout, done.stderr, dos.read_outputs(work)


def windows_form(linux_stream):
    """A Linux standard stream as pelvan.exe writes it: code page 437, CR LF."""
    text = linux_stream.decode("utf-8").replace("Running in Linux 64 bit Mode", "Running in Windows 32 bit Mode")
    return text.encode("cp437").replace(b"\n", b"\r\n")


def check(ctx, case, root):
    status, out, err, files = run_wine(ctx, case, os.path.join(root, "wine"))
    if ctx.case in LIKE_DOS:
        if status != case.status:
            raise Failure(f"wine exit status {status}, expected {case.status} (stderr {err!r})")
        result = dos.Result()
        result.dos_files, result.dos_out, result.rows = files, out, [err.decode("cp437")]
        for extra in case.extra_checks:
            extra(result)
        return
    linux_status, linux_out, linux_err, linux_files = run_linux(ctx, case, os.path.join(root, "linux"))
    if status != linux_status:
        raise Failure(f"wine exit status {status}, Linux {linux_status} (stderr {err!r})")
    if files != linux_files:
        differing = sorted(n for n in set(files) | set(linux_files) if files.get(n) != linux_files.get(n))
        raise Failure(f"files differ from the Linux run's: {differing}")
    if windows_form(linux_out) != out:
        raise Failure(f"standard output {out!r}, the Linux one in Windows form {windows_form(linux_out)!r}")
    if ctx.case not in SYSTEM_REASONS and windows_form(linux_err) != err:
        raise Failure(f"standard error {err!r}, the Linux one in Windows form {windows_form(linux_err)!r}")
    if ctx.case in OWN_CHECKS_APPLY:
        result = dos.Result()
        result.dos_files, result.dos_out, result.rows = files, out, []
        for extra in case.extra_checks:
            if extra.__name__ != "stdout_lines":  # its mode line is DOS's
                extra(result)


def main():
    if sys.argv[1:] == ["--list"]:
        print(" ".join(dos.CASES))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=sorted(dos.CASES))
    parser.add_argument("--exe")
    parser.add_argument("--pelvan")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--make-prefix", action="store_true")
    parser.add_argument("--drop-prefix", action="store_true")
    dos.add_common_arguments(parser)
    ctx = parser.parse_args()
    if shutil.which("wine") is None:
        print("SKIP: wine is not installed (dpkg --add-architecture i386; apt-get install wine wine32:i386 wine64)")
        return SKIP
    if ctx.make_prefix:
        return make_prefix(ctx.prefix)
    if ctx.drop_prefix:
        return drop_prefix(ctx.prefix)
    return dos.run_case(ctx.case, dos.CASES[ctx.case](ctx), lambda case, root: check(ctx, case, root), "pelvan-wine",
                        ctx.keep)


if __name__ == "__main__":
    sys.exit(main())
