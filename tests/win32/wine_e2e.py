#!/usr/bin/env python3
"""End-to-end runs of pelvan.exe in wine, checked against the Linux build.

    wine_e2e.py --list
    wine_e2e.py --case NAME --exe PELVAN.EXE --pelvan LINUX_PROGRAM --prefix DIR
                [--shared DIR] [--examples DIR] [--keep]
    wine_e2e.py --make-prefix DIR | --drop-prefix DIR

The cases are the DOS tests' own (tests/dos/dosbox_e2e.py), and a few of
the Windows program's own command lines. Each lays out its files twice;
pelvan.exe runs on one copy in wine with its standard streams in files, and
the Linux program on the other. Every file the runs leave must be
byte-identical, the standard output and the messages must be the Linux ones
with CR LF line ends, code page 437 and the mode line of the Windows program
(a message's closing reason, the system's own words, aside), and the exit
statuses must agree. Both run with TZ=UTC.

The command-line cases start pelvan.exe from a batch file, so that it gets
the line exactly as typed (wine would quote each argument itself), and the
Linux program with the arguments that the Windows rules make of that line.

Exit status 77 tells CTest that the case was skipped, with the reason printed.
"""

import argparse
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))
import dosbox_e2e as dos  # noqa: E402

SKIP = 77
# Tells whether wine can run a program on this machine, and why not.
WINE_USABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "wine_usable.sh")
Failure = dos.Failure

# Cases that the Linux build cannot mirror, checked by their own expectations
# instead: a backslash separates directories here as in DOS; and the Linux
# build holds the new list in a buffer of 256 KiB, so a size limit below that
# stops it only when it finishes the list, while pelvan.exe meets it during
# the scan, as DOS does. Both report it, exit 1 and keep the old list.
LIKE_DOS = {"target_is_source", "write_failure"}
# And the base names of 256 to 259 characters, which fit the program's names
# but never a directory entry's (at most 255 here); the Linux build searches
# for them and finds nothing.
LONG_BASE_LENGTHS = (256, 257, 258, 259)
LIKE_DOS |= {f"long_base_{n}" for n in LONG_BASE_LENGTHS}
# And a device named as the log, which on Linux is a plain file's name.
LIKE_DOS.add("log_device")

# Cases whose own checks hold in the 32-bit program as well as in DOS.
OWN_CHECKS_APPLY = {"example", "newest_by_date", "text_mode", "real_lists", "directory_names", "examples",
                    "no_wanted"}


def windows_line(base, line, linux_args, status=0):
    """A case of the DOS tests started with a command line of the Windows
    program's own: `line` as typed, `linux_args` what its rules make of it."""
    def make(ctx):
        case = base(ctx)
        case.windows_line, case.linux_args, case.status = line, linux_args, status
        return case
    return make


def with_files(base, **files):
    def make(ctx):
        case = base(ctx)
        case.files.update(files)
        return case
    return make


# Pieces that touch form one argument and "" alone is an empty one, unlike in
# DOS; "/" begins an option as "-" does; the usage and the version end the run
# before any file is read or written.
WINDOWS_CASES = {
    "joined_pieces": windows_line(with_files(dos.case_quoted_name, **{"OTHERMY.CTL": dos.control(
                                      "SOURCELIST NODELIST", "TARGETLIST JOINED", "INCLUDE_NET 203")}),
                                  'OTHER"MY.CTL"', ["OTHERMY.CTL"]),
    "empty_argument": windows_line(dos.case_quoted_name, 'MY.CTL ""', ["MY.CTL", ""], status=1),
    "quoted_blanks": windows_line(with_files(dos.case_example, **{"MY FILE.CTL": dos.BASIC_CTL}),
                                  '"MY FILE.CTL"', ["MY FILE.CTL"]),
    "slash_options": windows_line(dos.case_command_line, "/q MY.CTL /x:OTHER.CTL -y",
                                  ["-q", "MY.CTL", "-x:OTHER.CTL", "-y"]),
    "help": windows_line(dos.case_example, "MY.CTL -h", ["MY.CTL", "-h"]),
    "help_question": windows_line(dos.case_example, "-?", ["-?"]),
    "help_long": windows_line(dos.case_example, "--help", ["--help"]),
    "help_slash": windows_line(dos.case_example, "/?", ["-?"]),
    "version": windows_line(dos.case_example, "--version", ["--version"]),
    # A device name is no family of lists, though a search may offer it.
    "device_as_source": windows_line(with_files(dos.case_example, **{"DEV.CTL": dos.control(
                                         "SOURCELIST NUL", "TARGETLIST SHORT", "INCLUDE_NET 203")}),
                                     "DEV.CTL", ["DEV.CTL"], status=1),
}

def long_base(length):
    def make(ctx):
        base = "N" * length
        case = dos.Case({"NODELIST.115": dos.BASIC_LIST,
                         "LONG.CTL": dos.control(f"SOURCELIST {base}", "TARGETLIST SHORT", "INCLUDE_NET 203")},
                        args="LONG.CTL", status=1, compare_linux=False)

        def name_too_long(result):
            if not result.rows[0].startswith(f"Error, name too long: {base}"):
                raise dos.Failure(f"messages {result.rows[0]!r}, expected the name too long")
        case.extra_checks.append(name_too_long)
        return case
    return make


WINDOWS_CASES.update({f"long_base_{n}": long_base(n) for n in LONG_BASE_LENGTHS})


def log_device(ctx):
    # A device is never the log: the run says so and makes its list.
    case = dos.Case({"NODELIST.115": dos.BASIC_LIST, "PELVAN.CTL": dos.BASIC_CTL + dos.control("LOGFILE NUL")},
                    compare_linux=False)

    def refused(result):
        if result.rows[0] != "Warning, can't open log file NUL: not a plain file\r\n":
            raise dos.Failure(f"messages {result.rows[0]!r}, expected the device refused")
    case.extra_checks += [refused, dos.expect_file_contains("SHORT.115", b"Host,203,")]
    return case


WINDOWS_CASES["log_device"] = log_device

def read_only_target(ctx):
    # A short list made read-only is refused before the scan, as on Linux
    # (where its mode says so, for root too), and stands.
    case = dos.Case({"NODELIST.115": dos.BASIC_LIST, "PELVAN.CTL": dos.BASIC_CTL, "SHORT.115": "old\r\n"},
                    status=1)
    case.modes = {"SHORT.115": 0o444}
    case.extra_checks.append(dos.expect_file_equals("SHORT.115", b"old\r\n"))
    return case


WINDOWS_CASES["read_only_target"] = read_only_target


def leftovers_swept(ctx):
    # A killed run's PVxxxxxx.TMP beside the target goes with the next run,
    # which logs it; a file of another name stays. (Linux keeps its own
    # under other names, so there is nothing to compare with.)
    c = dos.Case({"NODELIST.115": dos.BASIC_LIST, "PELVAN.CTL": dos.BASIC_CTL + dos.control("LOGFILE PELV.LOG"),
                  "PV1A2B3C.TMP": b"half a list", "PVNOTOUR.TMP": b"a user's"})
    c.extra_checks += [dos.expect_no_file("PV1A2B3C.TMP"), dos.expect_file_equals("PVNOTOUR.TMP", b"a user's"),
                       dos.expect_file_contains("PELV.LOG", b"Removed PV1A2B3C.TMP, left by a run that ended early")]
    return c


WINDOWS_CASES["leftovers_swept"] = leftovers_swept
LIKE_DOS.add("leftovers_swept")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def target_path_case(length):
    """TARGETLIST with a whole path (from the drive, as the system counts)
    of `length` characters with its extension: past what the new file beside
    it may have, or past the system's limit, the name is too long, whatever
    the length; up to it the list is made."""
    ok = length <= 256  # the folder and a new file's 12 characters fit in 259

    def make(ctx):
        case = dos.Case({"NODELIST.115": dos.BASIC_LIST}, status=0 if ok else 1, compare_linux=False)

        def prepare(work):
            # Folders of up to 100 characters down to where the target
            # "SHORT.115" makes the length.
            folder = work
            while len(windows_path(folder)) + 1 + len("SHORT.115") < length:
                room = length - len(windows_path(folder)) - 1 - len("SHORT.115") - 1
                folder = os.path.join(folder, "D" * max(1, min(100, room)))
            target = windows_path(folder) + "\\SHORT"
            if len(target) + 4 != length:
                raise Failure(f"could not make a target path of {length} characters here")
            os.makedirs(folder, exist_ok=True)
            case.files["PELVAN.CTL"] = dos.control("SOURCELIST NODELIST", f"TARGETLIST {target}", "INCLUDE_NET 203")
            case.target = target + ".115"

        def checked(result):
            if ok:
                if not result.rows[0] == "":
                    raise Failure(f"messages {result.rows[0]!r}, expected none")
            elif not result.rows[0].startswith(f"Error, name too long: {case.target}\r\n"):
                raise Failure(f"messages {result.rows[0]!r}, expected the name too long")
        case.prepare = prepare
        case.extra_checks.append(checked)
        return case
    return make


TARGET_PATH_LENGTHS = (256, 257, 258, 259, 260)
WINDOWS_CASES.update({f"target_path_{n}": target_path_case(n) for n in TARGET_PATH_LENGTHS})
LIKE_DOS |= {f"target_path_{n}" for n in TARGET_PATH_LENGTHS}

# DOS's own words for a failure, which the Windows program gives in the
# system's (its reasons are checked against Linux everywhere else).
DOS_ONLY = {"reason_of_failure"}

ALL_CASES = dict({name: case for name, case in dos.CASES.items() if name not in DOS_ONLY}, **WINDOWS_CASES)


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                TZ="UTC", DISPLAY="", LANG="C.UTF-8", LC_ALL="C.UTF-8")


def make_prefix(prefix, attempts=2):
    """A fresh prefix for this test run: wine builds it on its first start.
    On a loaded machine wineboot may stop waiting for its own start and
    leave a prefix it cannot load kernel32.dll from, or hang; a fresh one
    is then made again."""
    for attempt in range(1, attempts + 1):
        shutil.rmtree(prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(prefix) or ".", exist_ok=True)
        started = time.monotonic()
        try:
            done = subprocess.run(["wineboot", "-i"], env=wine_env(prefix), stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
            subprocess.run(["wineserver", "-w"], env=wine_env(prefix), timeout=60)
            failure = done.stderr.decode(errors="replace") if done.returncode != 0 else None
        except subprocess.TimeoutExpired as timeout:
            failure = f"{timeout.cmd[0]} did not finish in {timeout.timeout} s"
        if failure is None:
            print(f"wine prefix made in {time.monotonic() - started:.1f} s (attempt {attempt})")
            return 0
        print(f"attempt {attempt}: {failure}")
        subprocess.run(["wineserver", "-k"], env=wine_env(prefix), timeout=20)
    return 1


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
    if getattr(case, "prepare", None):
        os.makedirs(work, exist_ok=True)
        case.prepare(work)
    dos.lay_out(work, case, linux=True)
    exe = os.path.join(os.path.dirname(work), "pelvan.exe")
    shutil.copy(ctx.exe, exe)
    # Files, not pipes: a wineserver that this run starts would hold a pipe
    # open for seconds after the program has ended.
    out_name, err_name = os.path.join(work, "..", "wine-out.txt"), os.path.join(work, "..", "wine-err.txt")
    command = ["wine", exe] + case.linux_args
    line = getattr(case, "windows_line", None)
    if line is not None:
        with open(os.path.join(work, "..", "RUN.BAT"), "wb") as f:
            f.write(f"@..\\pelvan.exe {line}\r\n".encode("latin-1"))
        command = ["wine", "cmd", "/c", "..\\RUN.BAT"]
    if case.file_limit:
        # The limit is the program's, not the wineserver's: one started by
        # this run would inherit it, fail to write its own files and crash.
        subprocess.run(["wineserver", "-p5"], env=wine_env(ctx.prefix), timeout=60)
    with open(out_name, "wb") as out, open(err_name, "wb") as err:
        done = subprocess.run(command, cwd=work, env=wine_env(ctx.prefix),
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


def windows_form(linux_stdout):
    """The Linux standard output as pelvan.exe writes it: code page 437, CR LF."""
    text = linux_stdout.decode("utf-8").replace("Running in Linux 64 bit Mode", "Running in Windows 32 bit Mode")
    # The usage names the option characters.
    text = text.replace('argument beginning with "-" is', 'argument beginning with "-" or "/" is')
    return text.encode("cp437").replace(b"\n", b"\r\n")


def without_reasons(messages):
    """Messages with the system's reason after a file's name left out (the
    line after the missing control file's message is its name and reason),
    and the option characters alike ("/" begins an option here)."""
    messages = re.sub(rb"(?m)^((?:Error (?:reading|writing|can't create)|Warning, can't open log file) [^\r\n]*?): [^\r\n]*",
                      rb"\1", messages)
    messages = re.sub(rb"(command line\.\r\n)([^\r\n]*?): [^\r\n]*", rb"\1\2", messages)
    return messages.replace(b"unknown option ignored: /", b"unknown option ignored: -")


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
    if dos.comparable(files) != dos.comparable(linux_files):
        differing = sorted(n for n in set(files) | set(linux_files) if files.get(n) != linux_files.get(n))
        raise Failure(f"files differ from the Linux run's: {differing}")
    if windows_form(linux_out) != out:
        raise Failure(f"standard output {out!r}, the Linux one in Windows form {windows_form(linux_out)!r}")
    if without_reasons(windows_form(linux_err)) != without_reasons(err):
        raise Failure(f"messages {err!r}, the Linux ones in Windows form {windows_form(linux_err)!r}")
    if ctx.case in WINDOWS_CASES and status != case.status:
        raise Failure(f"exit status {status}, expected {case.status}")
    if ctx.case in OWN_CHECKS_APPLY:
        result = dos.Result()
        result.dos_files, result.dos_out, result.rows = files, out, []
        for extra in case.extra_checks:
            if extra.__name__ != "stdout_lines":  # its mode line is DOS's
                extra(result)


def main():
    if sys.argv[1:] == ["--list"]:
        print(" ".join(ALL_CASES))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=sorted(ALL_CASES))
    parser.add_argument("--exe")
    parser.add_argument("--pelvan")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--make-prefix", action="store_true")
    parser.add_argument("--drop-prefix", action="store_true")
    dos.add_common_arguments(parser)
    ctx = parser.parse_args()
    usable = subprocess.run(["sh", WINE_USABLE], capture_output=True, text=True)
    if usable.returncode != 0:
        print(usable.stdout.strip())
        return SKIP
    if ctx.make_prefix:
        return make_prefix(ctx.prefix)
    if ctx.drop_prefix:
        return drop_prefix(ctx.prefix)
    return dos.run_case(ctx.case, ALL_CASES[ctx.case](ctx), lambda case, root: check(ctx, case, root), "pelvan-wine",
                        ctx.keep)


if __name__ == "__main__":
    sys.exit(main())
