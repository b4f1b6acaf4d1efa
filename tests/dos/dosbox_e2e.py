#!/usr/bin/env python3
"""End-to-end runs of pelvdos in DOSBox, checked against the Linux build.

    dosbox_e2e.py --list
    dosbox_e2e.py --case NAME --pelvdos COM --pelvscr COM --pelvan EXE
                  --pelvan-screen EXE [--shared DIR] [--examples DIR] [--keep]

Each case lays out its files twice on a drive that DOSBox mounts as C:. The
release program runs in C:\\D1 and the test build that copies the screen into
SCREEN.DMP in C:\\D2, both from one batch file that records the errorlevel.
The Linux program runs on further copies of the same files. A case checks
that every file the runs leave is byte-identical, that the DOS standard output
is the Linux one in DOS form, that the exit statuses agree, and that the
screen holds what the Linux build's in-memory screen holds.

Exit status 77 tells CTest that the case was skipped, with the reason printed.
"""

import argparse
import gzip
import io
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

SKIP = 77
COLUMNS, ROWS = 80, 25

DOSBOX_CONF = """\
[sdl]
output=surface
[dosbox]
machine={machine}
memsize=16
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
"""

# Files a run leaves that are not the program's own output.
HARNESS_FILES = {"OUT.TXT", "SCREEN.DMP", "EL.TXT"}


class Failure(Exception):
    pass


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


# ---------------------------------------------------------------- fixtures

def node_list(*segments, header=";A Test list for the DOS build\n", end=""):
    """A nodelist from (keyword, number, node count) triples."""
    lines = [header, ";S made up for the tests\n"]
    for keyword, number, nodes in segments:
        lines.append(f"{keyword},{number},{keyword}_{number},Somewhere,Someone,1-555-{number},9600,CM\n")
        for n in range(1, nodes + 1):
            lines.append(f",{n},Node_{number}_{n},Somewhere,Sysop,1-555-{n},9600\n")
    return crlf("".join(lines)) + end


def control(*lines):
    return crlf("".join(line + "\n" for line in lines))


BASIC_LIST = node_list(("Zone", 1, 2), ("Region", 10, 1), ("Host", 100, 2), ("Host", 102, 1),
                       ("Region", 11, 1), ("Host", 203, 2), ("Host", 204, 1), ("Region", 20, 1),
                       ("Host", 205, 1), end="\x1a")
BASIC_CTL = control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_REGION 10",
                    "INCL_REGN_INDP 20", "INCLUDE_NET 203")


class Case:
    """What one case lays out, how it runs, and what it expects."""

    def __init__(self, files, args="", linux_args=None, status=0, compare_linux=True,
                 dates=None, screen=None, attribute=0x07, prelude="", machine="svga_s3"):
        self.files = files                      # name -> str (latin-1 bytes) or bytes
        self.args = args                        # the DOS command tail
        self.linux_args = linux_args if linux_args is not None else args.split()
        self.status = status                    # the exit status DOS must give
        self.compare_linux = compare_linux      # outputs must equal the Linux run's
        self.dates = dates or {}                # name -> "YYYY-MM-DD" (noon) or "YYYY-MM-DD HH:MM"
        self.screen = screen or []              # (row, text) that must start the row
        self.attribute = attribute              # expected attribute of every cell
        self.prelude = prelude                  # batch lines before the screen run
        self.machine = machine                  # DOSBox's video adapter
        self.redirect = True                    # standard output to OUT.TXT, not the screen
        self.file_limit = None                  # bytes any file DOSBox writes may hold
        self.dirs = []                          # folders to make first
        self.modes = {}                         # name -> mode the file is given (0o444: read-only)
        self.extra_checks = []                  # functions(result) raising Failure


def case_example(ctx):
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL})
    c.screen = [(1, "╔" + "═" * 39 + "╗"), (2, "║ Pellivanto v1.0b"), (5, "╚"),
                (7, "  Region   10           - Added"), (8, "  Region   11 Net  203  - Added"),
                (9, "  Region   20           - Added"), (10, "")]

    def stdout_lines(result):
        want = (b"\xfe Running in DOS Mode\r\n\xfe Creating Short List SHORT.115\r\n"
                b"\xfe Calculating CRC\r\n\xfe Finished\r\n")
        if result.dos_out != want:
            raise Failure(f"standard output {result.dos_out!r}, expected {want!r}")
    c.extra_checks.append(stdout_lines)
    c.extra_checks.append(check_header_crc("SHORT.115"))
    return c


def case_newest_by_date(ctx):
    # The newest member by date, not the highest extension, is the source.
    return newest_of({"NODELIST.101": "2020-04-10", "NODELIST.108": "2020-04-20", "NODELIST.115": "2020-04-01"},
                     "NODELIST.108")


def newest_of(dates, newest):
    """Members of one family dated as given: the one named `newest` (the only
    one with its own node name) must be the source."""
    files = {name: BASIC_LIST.replace("Node_203_1", "Newest_203") if name == newest else BASIC_LIST
             for name in dates}
    files["PELVAN.CTL"] = BASIC_CTL
    c = Case(files, dates=dates)
    c.extra_checks.append(expect_file_contains("SHORT" + newest[newest.index("."):], b"Newest_203"))
    return c


def case_same_day(ctx):
    # Members of one day: the later time of day wins, whatever order the
    # directory gives them in.
    return newest_of({"NODELIST.101": "2020-04-20 09:00", "NODELIST.108": "2020-04-20 18:30",
                      "NODELIST.115": "2020-04-20 12:00"}, "NODELIST.108")


def case_older_with_later_time(ctx):
    # The date decides before the time of day: an older member written
    # later in its day is still older.
    return newest_of({"NODELIST.108": "2020-04-17 23:30", "NODELIST.115": "2020-04-24 01:00"}, "NODELIST.115")


def case_equal_stamps(ctx):
    # Equal stamps: the greatest name wins on every build.
    return newest_of({"NODELIST.A07": "2020-04-20 12:00", "NODELIST.B07": "2020-04-20 12:00",
                      "NODELIST.107": "2020-04-20 12:00"}, "NODELIST.B07")


def case_bom_first_line(ctx):
    # A byte order mark counts for nothing in the first line's 78 characters:
    # the net at the end of a 78-character first line is still read.
    bom = "\ufeff".encode("utf-8").decode("latin-1")
    ctl = bom + control("INCLUDE_NET" + " " * 64 + "203", "SOURCELIST NODELIST", "TARGETLIST SHORT")
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": ctl})
    c.extra_checks.append(expect_file_contains("SHORT.115", b"Host,203,"))
    return c


def case_check_file_goes(ctx):
    # The check file goes at the end of the run that made it, so that a
    # mailer given the base name finds the list.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL})
    c.extra_checks += [expect_no_file("SHORT"), expect_file_contains("SHORT.115", b"Host,203,")]
    return c


def case_empty_file_beside(ctx):
    # An empty file that stood there before is left, with a warning.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL, "SHORT": b""})
    message = "Warning, empty file SHORT beside the short list: a mailer given that name reads it instead"
    c.screen = [(6, message[:COLUMNS]), (7, message[COLUMNS:])]
    c.extra_checks.append(expect_file_equals("SHORT", b""))
    return c


def case_file_beside(ctx):
    # A file with something in it beside the short list is no empty file:
    # no warning, and it is left as it is.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL, "SHORT": b"x"})
    c.extra_checks.append(expect_file_equals("SHORT", b"x"))
    c.extra_checks.append(expect_stdout_lacks(b"empty file"))
    c.extra_checks.append(expect_no_screen_text("empty file"))
    return c


def case_command_line(ctx):
    # Options are skipped and the last other argument names the control file.
    # The DOS program has no options and says nothing of them; the Linux one
    # would warn of each, so it runs without.
    files = {"NODELIST.115": BASIC_LIST, "PELVAN.CTL": control("SOURCELIST NONE"),
             "MY.CTL": BASIC_CTL, "OTHER.CTL": control("SOURCELIST NONE")}
    return Case(files, args="OTHER.CTL -x MY.CTL /q", linux_args=["OTHER.CTL", "MY.CTL"])


def case_quoted_name(ctx):
    # A quoted stretch is one argument; text touching it forms arguments of
    # its own, and an empty pair of quotes is no argument at all.
    files = {"NODELIST.115": BASIC_LIST, "MY.CTL": BASIC_CTL, "PELVAN.CTL": control("SOURCELIST NONE")}
    return Case(files, args='OTHER"MY.CTL" ""', linux_args=["OTHER", "MY.CTL"])


def case_no_control_file(ctx):
    # DOS gives no reason, so no line naming the file follows (the Linux
    # build adds one).
    c = Case({"NODELIST.115": BASIC_LIST}, args="MISSING.CTL", status=1, compare_linux=False)
    c.screen = [(1, "╔"), (6, "! ERROR! Can't open control file."),
                (7, "■ The control file must be either in the current"),
                (8, "  directory or specified on the command line."), (9, "")]
    return c


def case_config_errors(ctx):
    # No source family; then only independent regions (the empty target
    # base file stays behind).
    c = Case({"NODELIST.115": BASIC_LIST, "A.CTL": control("SOURCELIST NOLIST", "TARGETLIST SHORT",
                                                           "INCLUDE_NET 1")}, args="A.CTL", status=1)
    c.screen = [(6, "Error, unable to open source list NOLIST")]
    return c


def case_no_wanted(ctx):
    c = Case({"NODELIST.115": BASIC_LIST,
              "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCL_REGN_INDP 20")}, status=1)
    c.screen = [(6, "Error, no regions or nets specified!")]
    c.extra_checks.append(expect_no_file("SHORT"))  # the check file went with the failed run
    return c


def case_long_entry(ctx):
    # An include entry longer than 9 characters is refused, not cut short.
    c = Case({"NODELIST.115": BASIC_LIST,
              "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_NET 1234567890")},
             status=1)
    c.screen = [(6, "Error, entry too long in control file: 1234567890")]
    return c


def case_no_zone(ctx):
    # A list without a Zone line ends the scan with status 1.
    c = Case({"NODELIST.115": crlf(";A no zones here\nRegion,10,R\n,1,N\n"), "PELVAN.CTL": BASIC_CTL}, status=1)
    c.screen = [(6, "Error, No zone statement in list!")]
    return c


def case_target_is_source(ctx):
    # The target base name is the source's in another spelling: the short
    # lists' family would be the source's, which only the canonical names
    # show. The control file is refused before anything is written.
    c = Case({"NODELIST.115": BASIC_LIST,
              "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST .\\nodelist", "INCLUDE_NET 203")},
             status=1, compare_linux=False)
    c.screen = [(6, "Error, TARGETLIST names the SOURCELIST family: .\\nodelist")]
    c.extra_checks.append(expect_file_equals("NODELIST.115", BASIC_LIST.encode("latin-1")))
    return c


def case_text_mode(ctx):
    # LF-only lines, stray CRs, 8-bit bytes, a line longer than one read,
    # a keyword line split by length, and data after Ctrl-Z that is never read.
    long_line = ",1," + "X" * 300 + ",City\n"
    text = (";A header\n" "Zone,2,Z2,City,Op,1,300\n" ",1,Caf\xe9_\x82\x9a,City,Op,1,300\r\n"
            "Region,24,R24,City\r\r\n" + long_line + "Host,2401,N2401,City\n" ",1,N\n"
            "Host,2402,N2402,City\n" ",1,M\n" "Zone,3,Z3,City\n" "Host,2401,Z3_2401,City\n" ",7,Z3N\n"
            "\x1aHost,2402,after_eof\n")
    files = {"NODELIST.204": text,
             "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_NET 2401",
                                   "INCLUDE_NET 2402")}
    c = Case(files)
    c.extra_checks.append(expect_file_lacks("SHORT.204", b"after_eof"))
    c.extra_checks.append(check_header_crc("SHORT.204"))
    return c


def edge_lines(number):
    """Node lines at the edges of the bulk scan's clean and skipped runs."""
    def padded(n, chars):
        head = f",{n},"
        return head + "w" * (chars - len(head))
    lines = []
    for i, chars in enumerate((252, 253, 254)):
        lines.append(padded(number * 10 + i, chars) + "\r\n")
        lines.append(padded(number * 10 + i, chars) + "\n")
    lines += [f",{number},Blanks_before_the_end,City   \r\n", f",{number},Lone\rCR,City\r\n",
              f",{number},Two_CRs,City\r\r\n", f",{number},Caf\xe9_\x82\x9a\xff,City\r\n",
              f",{number},LF_only,City\n", f",{number}," + "L" * 70000 + "\r\n", f",{number},After_the_long_one\n"]
    lines += [f",{n},Filler_{number}_{n},Somewhere,Sysop,1-555-{n},9600\r\n" for n in range(1, 300)]
    # Last, as it ends the segment: a line whose second piece (from
    # character 254 on) reads as a Host line.
    lines.append(padded(number, 253) + f"Host,{number}99,In_a_long_line,City\r\n")
    return "".join(lines)


def case_bulk_scan_edges(ctx):
    # Lines at the limits of the blocks the scan copies or passes over
    # whole (252 to 254 characters, one over 64 KiB, stray CRs, blanks
    # before the line end, 8-bit bytes, LF-only lines) in segments taken and
    # skipped, across several blocks of the list.
    segments = [("Zone", 1), ("Region", 10), ("Host", 100), ("Region", 11), ("Host", 203), ("Host", 204),
                ("Region", 20), ("Host", 205), ("Zone", 2), ("Host", 203)]
    text = ";A list at the edges of the bulk scan\r\n" + "".join(
        f"{keyword},{number},{keyword}_{number},City,Op,1-555-{number},9600\r\n" + edge_lines(number)
        for keyword, number in segments) + "\x1a"
    files = {"NODELIST.115": text,
             "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_NET 203",
                                   "INCLUDE_REGION 20")}
    # The header is compared with the other builds' too: the CRC of lines
    # longer than one piece is taken a piece at a time, which the model in
    # check_header_crc does not follow.
    c = Case(files)
    c.extra_checks.append(expect_file_contains("SHORT.115", b",205,LoneCR,City\r\n"))
    c.extra_checks.append(expect_file_lacks("SHORT.115", b"Host,100,"))
    return c


def case_zones(ctx):
    # Net numbers repeat across zones; a region taken whole in one zone does
    # not go on taking nets after the next Zone line.
    lst = node_list(("Zone", 1, 1), ("Region", 10, 1), ("Host", 203, 1), ("Host", 300, 1),
                    ("Zone", 2, 1), ("Host", 300, 2), ("Region", 20, 1), ("Host", 203, 1),
                    ("Zone", 3, 1), ("Host", 400, 1))
    return Case({"NODELIST.050": lst,
                 "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_REGION 10",
                                       "INCLUDE_NET 203")})


def case_scroll(ctx):
    # More added regions than rows: once at the bottom, each mark scrolls the
    # window, and the last marks stay on the screen in order.
    segments = [("Zone", 1, 1)] + [("Region", 10 + i, 1) for i in range(30)]
    ctl = ["SOURCELIST NODELIST", "TARGETLIST SHORT"] + [f"INCLUDE_REGION {10 + i}" for i in range(30)]
    c = Case({"NODELIST.001": node_list(*segments), "PELVAN.CTL": control(*ctl)})
    c.screen = [(13, "  Region   28           - Added"), (24, "  Region   39           - Added")]
    c.extra_checks.append(expect_blank_row(25))
    return c


def case_forty_marks(ctx):
    # 40 marks on 25 rows with the streams on the screen: the last marks in
    # order, then the status lines, as on the Linux in-memory screen.
    segments = [("Zone", 1, 1), ("Region", 10, 1)] + [("Host", 100 + n, 1) for n in range(1, 41)]
    ctl = ["SOURCELIST NODELIST", "TARGETLIST SHORT"] + [f"INCLUDE_NET {100 + n}" for n in range(1, 41)]
    c = Case({"NODELIST.115": node_list(*segments), "PELVAN.CTL": control(*ctl)})
    c.redirect = False
    c.screen = [(r, f"              Net  {118 + r}  - Added") for r in range(1, 23)]
    c.screen += [(23, "■ Calculating CRC"), (24, "■ Finished")]
    c.extra_checks.append(expect_blank_row(25))
    return c


def case_warnings(ctx):
    # Unknown keywords and entries that name nothing are told on the screen;
    # a byte order mark, a long comment and zone-qualified entries.
    lst = node_list(("Zone", 1, 1), ("Region", 10, 1), ("Host", 203, 1), ("Zone", 2, 1), ("Host", 203, 2))
    ctl = ("\ufeff".encode("utf-8").decode("latin-1") +
           control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_NETS 203", "INCLUDE_NET 2:203",
                   "; " + "-" * 76 + "INCLUDE_NET 10", "INCLUDE_NET 3:203", "INCL_REGN_INDP 2:10"))
    c = Case({"NODELIST.115": lst, "PELVAN.CTL": ctl})
    c.screen = [(6, "Warning, unknown keyword in control file: INCLUDE_NETS 203"),
                (8, "  Region   10 Net  203  - Added"),
                (9, "Warning, not found in NODELIST.115: INCLUDE_NET 3:203"),
                (10, "Warning, not found in NODELIST.115: INCL_REGN_INDP 2:10")]
    c.extra_checks.append(expect_file_contains("SHORT.115", b"Host,203,Host_203,"))
    c.extra_checks.append(expect_file_lacks("SHORT.115", b"Region,10,"))
    return c


def with_header_crc(body, number=None, end=""):
    """A list: its header line declaring `number`, or the CRC of `body` as
    it stands (each line with CR LF) when none is given."""
    data = body.encode("latin-1")
    as_crlf = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    declared = crc16(as_crlf) if number is None else number
    return f";A Test list for Friday -- Day number 115 : {declared:05d}\r\n" + body + end


CRC_BODY = node_list(("Zone", 1, 2), ("Region", 10, 1), ("Host", 203, 2), ("Host", 204, 1), header="")


def case_source_crc_warning(ctx):
    # A header whose CRC the lines do not give: a warning, and the run goes on.
    body = CRC_BODY
    c = Case({"NODELIST.115": with_header_crc(body, 1, end="\x1a"), "PELVAN.CTL": BASIC_CTL})
    computed = crc16(body.encode("latin-1"))
    c.extra_checks.append(expect_screen_line(f"Warning, CRC of NODELIST.115 is {computed:05d}, its header says 00001"))
    c.extra_checks.append(check_header_crc("SHORT.115"))
    return c


def case_source_crc_required(ctx):
    # With SOURCE_CRC REQUIRE the same list is an error and the old list stands.
    body = CRC_BODY
    old = b"old short list\r\n"
    c = Case({"NODELIST.115": with_header_crc(body, 1), "SHORT.115": old,
              "PELVAN.CTL": BASIC_CTL + control("SOURCE_CRC REQUIRE")}, status=1)
    computed = crc16(body.encode("latin-1"))
    c.extra_checks.append(expect_screen_line(f"Error, CRC of NODELIST.115 is {computed:05d}, its header says 00001"))
    c.extra_checks.append(expect_file_equals("SHORT.115", old))
    return c


def case_not_found_required(ctx):
    # With NOT_FOUND REQUIRE an entry the list lacks is an error, with the
    # hint for an address, and the old list stands.
    old = b"old short list\r\n"
    c = Case({"NODELIST.115": BASIC_LIST, "SHORT.115": old,
              "PELVAN.CTL": BASIC_CTL + control("NOT_FOUND REQUIRE", "INCLUDE_NET 1:2/0")}, status=1)
    c.extra_checks.append(expect_screen_line("Error, not found in NODELIST.115: INCLUDE_NET 1:2/0 (a net is written Z:N or N)"))
    c.extra_checks.append(expect_file_equals("SHORT.115", old))
    return c


def made_by_linux(ctx, files, name):
    """What the Linux program writes under `name` from `files`."""
    with tempfile.TemporaryDirectory() as work:
        for file_name, content in files.items():
            with open(os.path.join(work, "pelvan.ctl" if file_name == "PELVAN.CTL" else file_name), "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode("latin-1"))
        subprocess.run([ctx.pelvan], cwd=work, capture_output=True, timeout=120)
        with open(os.path.join(work, name), "rb") as f:
            return f.read()


def case_unchanged(ctx):
    # The short list in place is byte for byte the one the run makes: it
    # stays, the log says so, and the status is UNCHANGED_STATUS.
    made = made_by_linux(ctx, {"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL}, "SHORT.115")
    c = Case({"NODELIST.115": BASIC_LIST, "SHORT.115": made,
              "PELVAN.CTL": BASIC_CTL + control("UNCHANGED_STATUS 3", "LOGFILE PELV.LOG")}, status=3)
    c.extra_checks.append(expect_file_equals("SHORT.115", made))
    c.extra_checks.append(expect_file_contains("PELV.LOG", b"PELV Unchanged SHORT.115\r\n"))
    c.extra_checks.append(expect_no_temporary_file)
    return c


def case_source_crc_lf_only(ctx):
    # LF-only lines count their CR: the header's number holds, nothing is said.
    c = Case({"NODELIST.115": with_header_crc(CRC_BODY.replace("\r\n", "\n"), end="\x1a"),
              "PELVAN.CTL": BASIC_CTL + control("SOURCE_CRC REQUIRE")})
    c.extra_checks.append(check_header_crc("SHORT.115"))
    return c


def source_crc_eight_bit(counted_as_question_marks):
    # 8-bit bytes count as they stand or as "?": either CRC may be the header's.
    def make(ctx):
        body = CRC_BODY.replace("Somewhere", "S\xf6dermalm", 1)
        number = crc16(body.replace("\xf6", "?").encode()) if counted_as_question_marks else None
        return Case({"NODELIST.115": with_header_crc(body, number),
                     "PELVAN.CTL": BASIC_CTL + control("SOURCE_CRC REQUIRE")})
    return make


case_source_crc_eight_bit_as_is = source_crc_eight_bit(False)
case_source_crc_eight_bit_normalised = source_crc_eight_bit(True)


def case_source_crc_bad_operand(ctx):
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL + control("SOURCE_CRC STRICT")}, status=1)
    c.screen = [(6, "Error, SOURCE_CRC must be WARN, REQUIRE or IGNORE: STRICT")]
    return c


def case_long_name_line(ctx):
    # A SOURCELIST line longer than one piece is refused here (the Linux
    # build takes it whole).
    exact = "SOURCELIST" + " " * 60 + "NODELIST"
    files = {"NODELIST.115": BASIC_LIST, "PELVAN.CTL": control(exact + " ", "TARGETLIST SHORT", "INCLUDE_NET 1")}
    c = Case(files, status=1, compare_linux=False)
    message = "Error, line too long in control file: " + exact  # the first piece: 78 characters
    c.screen = [(6, message[:COLUMNS]), (7, message[COLUMNS:])]
    c.extra_checks.append(expect_no_file("SHORT"))
    return c


def case_exact_piece_name(ctx):
    # A SOURCELIST line of exactly 78 characters fits one piece.
    exact = "SOURCELIST" + " " * 60 + "NODELIST"
    return Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": control(exact, "TARGETLIST SHORT", "INCLUDE_NET 203")})


def zipped(name, data):
    """A ZIP archive holding `data` deflated under `name`."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo(name, (2020, 5, 23, 12, 0, 0)), data.encode("latin-1"), zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def gzipped(name, data):
    """A gzip file holding `data` and storing `name`."""
    buf = io.BytesIO()
    with gzip.GzipFile(filename=name, mode="wb", fileobj=buf, mtime=0) as g:
        g.write(data.encode("latin-1"))
    return buf.getvalue()


ARCHIVES = {"NODELIST.Z22": zipped("NODELIST.122", BASIC_LIST.replace("Node_203_1", "Zipped_203")),
            "NODELIST.G24": gzipped("NODELIST.124", BASIC_LIST.replace("Node_203_1", "Gzipped_203"))}
ARCHIVE_DATES = {"NODELIST.122": "2020-05-22", "NODELIST.Z22": "2020-05-23", "NODELIST.G24": "2020-05-24"}


def case_archives(ctx):
    # The DOS build unpacks nothing: a ZIP and a gzip file newer than the
    # list are passed over, each with its warning, and the list is read as
    # the Linux build reads it alone. (pelvan.exe reads the newest, the
    # gzip file, as the Linux build does.)
    c = Case(dict({"NODELIST.122": BASIC_LIST, "PELVAN.CTL": BASIC_CTL}, **ARCHIVES), dates=ARCHIVE_DATES,
             compare_linux=False)
    for name in ARCHIVES:
        c.extra_checks.append(expect_screen_line(f"Warning, passed over {name}: unpack it first"))
    c.extra_checks.append(check_header_crc("SHORT.122"))
    c.extra_checks.append(expect_like_linux_alone(ctx, c, "SHORT.122", drop=ARCHIVES))
    return c


def case_archive_only(ctx):
    # Nothing but an archive: DOS tells of it and finds no list it can read.
    c = Case({"NODELIST.Z22": ARCHIVES["NODELIST.Z22"], "PELVAN.CTL": BASIC_CTL}, dates=ARCHIVE_DATES, status=1,
             compare_linux=False)
    c.extra_checks.append(expect_screen_line("Warning, passed over NODELIST.Z22: unpack it first"))
    c.extra_checks.append(expect_screen_line("Error, unable to open source list NODELIST"))
    c.extra_checks.append(expect_no_file("SHORT.122"))
    return c


def case_damaged_archive(ctx):
    # A ZIP cut short, newer than the list: DOS passes it over unread, while
    # pelvan.exe, like the Linux build, tells the damage and keeps the old
    # short list (exit status 1).
    whole = ARCHIVES["NODELIST.Z22"]
    c = Case({"NODELIST.122": BASIC_LIST, "NODELIST.Z22": whole[:len(whole) // 2], "SHORT.122": crlf("old\n"),
              "PELVAN.CTL": BASIC_CTL}, dates=ARCHIVE_DATES, compare_linux=False)
    c.extra_checks.append(expect_screen_line("Warning, passed over NODELIST.Z22: unpack it first"))
    c.extra_checks.append(check_header_crc("SHORT.122"))
    return c


def case_attribute(ctx):
    # The attribute under the cursor at start, without the blink bit, is
    # used for every cell: DOSBox's console takes ANSI codes from a batch file.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL}, attribute=0x16)
    c.prelude = "echo \x1b[5;33;44m\x1b[2J"
    c.screen = [(2, "║ Pellivanto v1.0b")]
    return c


# The include entries of up to 9 characters that the README and the man page
# say the DOS programs hold, measured in DOSBox's 640 KiB: eighteen blocks of
# 2,048 entries in the memory above the program, beside a chain of two diffs,
# a region and a log as without them.
DOCUMENTED_ENTRIES = 36864


def nine_character_nets(count):
    return [f"INCLUDE_NET 1:{1000000 + n}" for n in range(count)]


def case_documented_entries(ctx):
    # As many include entries as the documentation promises fit.
    ctl = ["SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_NET 203"] + nine_character_nets(DOCUMENTED_ENTRIES - 1)
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": control(*ctl)})
    c.extra_checks.append(expect_file_contains("SHORT.115", b"Host,203,"))
    return c


def entries_beside_two_diffs(count):
    # DIFF_CTL names a region and a net; a log as well: the run takes every
    # file slot the program has.
    nets = nine_character_nets(count - 2)
    return two_missed_weeks(DIFF_CTL + control("LOGFILE PELV.LOG", *nets))


def case_documented_entries_with_diffs(ctx):
    return entries_beside_two_diffs(DOCUMENTED_ENTRIES)


def case_out_of_memory(ctx):
    # One entry more than the memory holds, beside two diffs: the message
    # and status 1, and the old lists stand (Linux takes them all).
    c = entries_beside_two_diffs(DOCUMENTED_ENTRIES + 1)
    old_short = crlf(";A Shortlist of Test list for day 108 : 00000\nZone,1,Zone_1\n").encode("latin-1")
    c.files["SHORT.108"] = old_short
    c.status, c.compare_linux = 1, False
    c.extra_checks = [expect_screen_line("Error, out of memory"), expect_no_file("SHORT.115"),
                      expect_no_file("NODELIST.115"), expect_file_equals("SHORT.108", old_short),
                      expect_file_equals("NODELIST.101", c.files["NODELIST.101"]),
                      # Stopped inside its control file, the DOS program cannot hold the
                      # log against the names on the lines after it: it writes none.
                      expect_no_file("PELV.LOG")]
    return c


def real_1996_files(ctx, *names):
    """The contents of real 1996 FidoNet files; the case is skipped where the
    shared folder is absent."""
    src = os.path.join(ctx.shared, "data", "nodelists", "fidonet-1996")
    if not os.path.isdir(src):
        print(f"SKIP: the real nodelists are not there ({src} is absent)")
        sys.exit(SKIP)
    contents = []
    for name in names:
        with open(os.path.join(src, name), "rb") as f:
            contents.append(f.read())
    return contents


def case_real_lists(ctx):
    # Real nodelists, when the shared folder is there: the 1996 lists hold
    # all six zones, one with CR LF and one with LF only and a Ctrl-Z.
    crlf_list, lf_list = real_1996_files(ctx, "nodelist.362", "nodelist.003")
    ctl = control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_REGION 10", "INCLUDE_REGION 50",
                  "INCL_REGN_INDP 17", "INCLUDE_NET 203", "INCLUDE_NET 261", "INCLUDE_NET 2410")
    files = {"NODELIST.362": crlf_list, "NODELIST.003": lf_list, "PELVAN.CTL": ctl, "OLD.CTL": ctl}
    c = Case(files, dates={"NODELIST.362": "1996-12-27", "NODELIST.003": "1997-01-03"})
    c.extra_checks.append(check_header_crc("SHORT.003"))
    return c


def case_real_zone_by_net(ctx):
    # The 1996 list's zone 1 named net by net (405 nets), beside a region of
    # another zone: every lookup walks the whole of the entries.
    (full,) = real_1996_files(ctx, "nodelist.362")
    zone, nets = None, []
    for line in full.decode("latin-1").splitlines():
        fields = line.split(",")
        if fields[0] == "Zone":
            zone = fields[1]
        elif fields[0] == "Host" and zone == "1":
            nets.append(f"INCLUDE_NET 1:{fields[1]}")
    ctl = control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_REGION 24", *nets)
    c = Case({"NODELIST.362": full, "PELVAN.CTL": ctl}, dates={"NODELIST.362": "1996-12-27"})
    c.extra_checks.append(check_header_crc("SHORT.362"))
    return c


def case_replaces_old_list(ctx):
    # A second run in one folder: the short list of the week before the
    # last run stands under the target's name and is replaced.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL,
              "SHORT.115": crlf(";A            ** Shortlist **          12345\nZone,1,Old\n")})
    c.extra_checks.append(expect_file_contains("SHORT.115", b"Host,203,"))
    c.extra_checks.append(expect_file_lacks("SHORT.115", b"Zone,1,Old"))
    return c


def case_reason_of_failure(ctx):
    # A message of a failed file operation ends in DOS's reason, as the
    # other builds end theirs in the system's: here a folder that is not there.
    ctl = control("SOURCELIST NODELIST", "TARGETLIST NOWHERE\\SHORT", "INCLUDE_NET 203", "LOGFILE PELV.LOG")
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": ctl}, status=1, compare_linux=False)
    reasons = (b"Path not found", b"File not found")

    def reason_given(result):
        lines = [line for line in result.dos_files.get("PELV.LOG", b"").split(b"\r\n") if b"Error" in line]
        if not lines or not any(lines[0].endswith(b"NOWHERE\\SHORT: " + r) for r in reasons):
            raise Failure(f"logged {lines!r}, expected the folder's failure with DOS's reason")
    c.extra_checks += [reason_given, expect_screen_line("Error, unable to create target list NOWHERE\\SHORT: ")]
    return c


def case_unredirected(ctx):
    # Nothing redirected: the streams, written by DOS through the BIOS, and
    # the console's own writes into screen memory share one screen and one
    # cursor.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL}, compare_linux=False)
    c.redirect = False
    c.screen = UNREDIRECTED_SCREEN
    return c


def case_stamp_failure(ctx):
    # The new list cannot be written in full: the old list stays exactly as
    # it was, no temporary file is left, and the run ends with status 1.
    # DOSBox writes through the C library's 4 KiB buffers and reports only a
    # failure that happens before the file is closed, so files are limited to
    # less than the first 4 KiB flush of a list of nearly 8 KiB.
    head = ";A header\r\n"
    body = "Zone,1,Z1,City,Op,1,300\r\n" + "".join(f",{n},Node_{n},City,Op,1-555,9600\r\n" for n in range(240))
    size = 8 * 1024 - 10
    if len(body) > size - 12:
        raise Failure("the stamp_failure fixture has outgrown 8 KiB")
    body += ",999," + "X" * (size - len(body) - 7) + "\r\n"
    old = ";A            ** Shortlist **          0\r\n"
    c = Case({"NODELIST.115": head + body, "SHORT.115": old,
              "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_NET 1")},
             status=1, compare_linux=False)
    c.file_limit = 4000  # the screen copy's size
    c.extra_checks += [expect_file_equals("SHORT.115", old.encode("latin-1")),
                       expect_screen_line("Error writing SHORT.115"),
                       expect_no_temporary_file,
                       expect_stdout_lacks(b"Calculating CRC")]
    return c


def case_monochrome(ctx):
    # A monochrome adapter keeps its text at segment 0xB000 (where the BIOS
    # writes the streams' text too).
    c = case_unredirected(ctx)
    c.machine = "hercules"
    return c


UNREDIRECTED_SCREEN = [(2, "║ Pellivanto v1.0b"), (6, "■ Running in DOS Mode"),
                       (7, "■ Creating Short List SHORT.115"), (8, "  Region   10           - Added"),
                       (9, "  Region   11 Net  203  - Added"), (10, "  Region   20           - Added"),
                       (11, "■ Calculating CRC"), (12, "■ Finished")]


def case_directory_names(ctx):
    # Source and target in folders of their own; the stamped copy is made
    # beside the target and leaves nothing behind.
    c = Case({"LISTS/NODELIST.115": BASIC_LIST,
              "MY.CTL": control("SOURCELIST LISTS/NODELIST", "TARGETLIST OUT/SHORT", "INCLUDE_NET 203")},
             args="MY.CTL")
    c.dirs = ["LISTS", "OUT"]
    c.extra_checks.append(check_header_crc("OUT/SHORT.115"))
    return c


def case_control_is_folder(ctx):
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL}, args="CTLDIR", status=1, compare_linux=False)
    c.dirs = ["CTLDIR"]
    c.screen = [(6, "! ERROR! Can't open control file."), (9, "")]
    return c


def case_control_is_a_device(ctx):
    # Read as the control file, the console would wait for keys for good.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL}, args="CON", status=1, compare_linux=False)
    c.screen = [(6, "! ERROR! Can't open control file."), (9, "")]
    return c


def case_write_failure(ctx):
    # The target list cannot be written in full: the scan reports it and
    # the run ends with status 1 before any stamping.
    segments = [("Zone", 1, 2)] + [("Host", 100 + n, 40) for n in range(40)]
    c = Case({"NODELIST.115": node_list(*segments),
              "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST SHORT",
                                    *[f"INCLUDE_NET {100 + n}" for n in range(40)])},
             status=1, compare_linux=False)
    c.file_limit = 48 * 1024
    c.extra_checks.append(expect_screen_line("Error writing SHORT.115"))
    c.extra_checks.append(expect_stdout_lacks(b"Calculating CRC"))
    return c


def case_region_width(ctx):
    # fullregion has 16 bits: region 65536 reads as 0, so its nets are not
    # taken whole (only the listed one is), while 65537 reads as 1 and is.
    lst = node_list(("Zone", 1, 1), ("Region", 65536, 1), ("Host", 500, 1), ("Host", 501, 1),
                    ("Region", 65537, 1), ("Host", 600, 1), ("Region", 2, 1), ("Host", 700, 1))
    c = Case({"NODELIST.001": lst,
              "PELVAN.CTL": control("SOURCELIST NODELIST", "TARGETLIST SHORT", "INCLUDE_REGION 65536",
                                    "INCLUDE_REGION 65537", "INCLUDE_NET 501")}, compare_linux=False)
    c.extra_checks += [expect_file_contains("SHORT.001", b"Region,65536,"),
                       expect_file_lacks("SHORT.001", b"Host,500,"),
                       expect_file_contains("SHORT.001", b"Host,501,"),
                       expect_file_contains("SHORT.001", b"Host,600,"),
                       expect_file_lacks("SHORT.001", b"Host,700,")]
    return c


def case_examples(ctx):
    # The project's example list and control file, with 8.3 names.
    with open(os.path.join(ctx.examples, "nodelist.115"), "rb") as f:
        lst = f.read()
    with open(os.path.join(ctx.examples, "pelvan.ctl"), "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    renamed = {"SOURCELIST": "SOURCELIST NODELIST", "TARGETLIST": "TARGETLIST SHORT"}
    ctl = control(*[renamed.get(line.split(" ")[0], line) for line in lines])
    c = Case({"NODELIST.115": lst, "PELVAN.CTL": ctl})
    c.extra_checks.append(check_header_crc("SHORT.115"))
    return c


def case_log_file(ctx):
    # The log is appended to, after what an earlier run left there.
    old = b"+ ## Apr ## ##:##:## PELV an earlier run\r\n"
    c = Case({"NODELIST.115": BASIC_LIST, "PELV.LOG": old,
              "PELVAN.CTL": BASIC_CTL + control("LOGFILE PELV.LOG")})
    lines = [b"+ ## Mon ## ##:##:## PELV Begin, pelvan ", b": ## Mon ## ##:##:## PELV Control file pelvan.ctl",
             b": ## Mon ## ##:##:## PELV Source list NODELIST.115", b": ## Mon ## ##:##:## PELV Target list SHORT.115",
             b"* ## Mon ## ##:##:## PELV Added region 10 and its nets in zone 1",
             b"* ## Mon ## ##:##:## PELV Added net 203 in zone 1",
             b"* ## Mon ## ##:##:## PELV Added region 20 in zone 1",
             b": ## Mon ## ##:##:## PELV CRC ", b"+ ## Mon ## ##:##:## PELV End, exit status 0\r"]

    def logged(result):
        log = result.dos_files.get("PELV.LOG", b"")
        if not log.startswith(old):
            raise Failure(f"PELV.LOG lost what it held: {log!r}")
        got = re.sub(rb"(?m)^(.) ## [A-Z][a-z][a-z] ", rb"\1 ## Mon ", log[len(old):]).split(b"\n")
        if len(got) != len(lines) + 1 or any(not g.startswith(w) for g, w in zip(got, lines)):
            raise Failure(f"PELV.LOG holds {log[len(old):]!r}")
    c.extra_checks.append(logged)
    return c


def case_leftovers_swept(ctx):
    # What a killed run left beside the target, under the names the program
    # gives its new files and the old targets it keeps aside, goes with the
    # next run, which logs each; a file of another name stays.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL + control("LOGFILE PELV.LOG"),
              "PV1A2B3C.TMP": b"half a list", "PV00FF00.OLD": b"an old list", "PVNOTOUR.TMP": b"a user's"},
             compare_linux=False)
    c.extra_checks += [expect_no_file("PV1A2B3C.TMP"), expect_no_file("PV00FF00.OLD"),
                       expect_file_equals("PVNOTOUR.TMP", b"a user's"),
                       expect_file_contains("PELV.LOG", b"Removed PV1A2B3C.TMP, left by a run that ended early"),
                       expect_file_contains("PELV.LOG", b"Removed PV00FF00.OLD, left by a run that ended early")]
    return c


def case_log_many_lines(ctx):
    # Hundreds of lines into one log, which stays open for the run: each
    # whole, in CR LF, in the order of the entries, after what the log held.
    old = b"+ ## Apr ## ##:##:## PELV an earlier run\r\n"
    nets = [f"INCLUDE_NET 9{n:04d}" for n in range(150)]
    c = Case({"NODELIST.115": BASIC_LIST, "PELV.LOG": old,
              "PELVAN.CTL": BASIC_CTL + control("LOGFILE PELV.LOG", *nets)})

    def logged(result):
        log = result.dos_files.get("PELV.LOG", b"")
        if not log.startswith(old) or not log.endswith(b"\r\n") or b"\n" in log.replace(b"\r\n", b""):
            raise Failure(f"PELV.LOG is not whole lines after what it held: {log[:200]!r}")
        warned = [line.split(b" PELV ", 1)[1] for line in log[len(old):].split(b"\r\n") if line.startswith(b"? ")]
        expected = [f"Warning, not found in NODELIST.115: {net}".encode() for net in nets]
        if warned != expected:
            raise Failure(f"PELV.LOG holds {len(warned)} warnings, not the {len(expected)} in order")
    c.extra_checks.append(logged)
    return c


def info_option_case(option):
    # The DOS programs have no options: the job runs. pelvan.exe, run on the
    # same files in wine, answers as the Linux build does and touches nothing.
    c = Case({"NODELIST.115": BASIC_LIST, "PELVAN.CTL": BASIC_CTL + control("LOGFILE PELV.LOG")}, args=option,
             compare_linux=False)
    c.extra_checks += [expect_file_contains("SHORT.115", b"Host,203,"), expect_file_contains("PELV.LOG", b"End")]
    return c


# ---- Weekly diffs ----

def crc_list(day, body):
    """A list in CR LF lines whose first line declares the CRC of the rest."""
    rest = crlf(body).encode("latin-1")
    return f";A Test list for day {day} : {crc16(rest):05d}\r\n".encode("latin-1") + rest


def nodediff(old, new):
    """A nodediff from one list to another by a longest common subsequence."""
    a, b = old.decode("latin-1").split("\r\n")[:-1], new.decode("latin-1").split("\r\n")[:-1]
    lcs = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a) - 1, -1, -1):
        for j in range(len(b) - 1, -1, -1):
            lcs[i][j] = lcs[i + 1][j + 1] + 1 if a[i] == b[j] else max(lcs[i + 1][j], lcs[i][j + 1])
    out, i, j = [a[0]], 0, 0
    while i < len(a) or j < len(b):
        copied = 0
        while i < len(a) and j < len(b) and a[i] == b[j]:
            i, j, copied = i + 1, j + 1, copied + 1
        if copied:
            out.append(f"C{copied}")
        deleted, added = 0, []
        while i < len(a) and (j == len(b) or (a[i] != b[j] and lcs[i + 1][j] >= lcs[i][j + 1])):
            i, deleted = i + 1, deleted + 1
        while j < len(b) and (i == len(a) or (a[i] != b[j] and lcs[i][j + 1] > lcs[i + 1][j])):
            added.append(b[j])
            j += 1
        if deleted:
            out.append(f"D{deleted}")
        if added:
            out += [f"A{len(added)}"] + added
    return ("\r\n".join(out) + "\r\n").encode("latin-1")


DIFF_WEEKS = [
    node_list(("Zone", 1, 2), ("Region", 10, 1), ("Host", 100, 2), ("Region", 11, 1), ("Host", 203, 2),
              header="").split("\r\n")[:-1],
    node_list(("Zone", 1, 2), ("Region", 10, 1), ("Host", 100, 3), ("Region", 11, 1), ("Host", 203, 2),
              header="").split("\r\n")[:-1],
    node_list(("Zone", 1, 2), ("Region", 10, 1), ("Host", 100, 1), ("Host", 102, 2), ("Region", 11, 1),
              ("Host", 203, 1), header="").split("\r\n")[:-1],
]
DIFF_CTL = control("SOURCELIST NODELIST", "NODEDIFF NODEDIFF", "TARGETLIST SHORT", "HEADER STANDARD",
                   "INCLUDE_REGION 10", "INCLUDE_NET 203")


def two_missed_weeks(ctl):
    """Two missed weeks caught up under `ctl`: the full list of the last week
    and the short list cut from it."""
    l1, l2, l3 = (crc_list(day, "\n".join(week) + "\n") for day, week in zip(("101", "108", "115"), DIFF_WEEKS))
    c = Case({"NODELIST.101": l1, "NODEDIFF.108": nodediff(l1, l2), "NODEDIFF.115": nodediff(l2, l3),
              "PELVAN.CTL": ctl},
             dates={"NODELIST.101": "2020-04-10", "NODEDIFF.108": "2020-04-17", "NODEDIFF.115": "2020-04-24"})
    c.extra_checks.append(expect_file_equals("NODELIST.115", l3 + b"\x1a"))
    c.extra_checks.append(expect_file_contains("SHORT.115", b";A Shortlist of Test list for day 115 : "))
    return c


def case_diff_chain(ctx):
    # Two missed weeks caught up: the full list and the short list cut from
    # it are the Linux program's, byte for byte.
    return two_missed_weeks(DIFF_CTL)


def case_diff_chain_bound(ctx):
    # Three diffs, one more than the DOS programs apply in a run: the third
    # waits for the next run, without a warning (Linux takes all three).
    weeks = DIFF_WEEKS + [DIFF_WEEKS[2] + [",9,Node_new,Somewhere,Sysop,1-555-9,9600"]]
    l1, l2, l3, l4 = (crc_list(day, "\n".join(week) + "\n") for day, week in zip(("101", "108", "115", "122"), weeks))
    c = Case({"NODELIST.101": l1, "NODEDIFF.108": nodediff(l1, l2), "NODEDIFF.115": nodediff(l2, l3),
              "NODEDIFF.122": nodediff(l3, l4), "PELVAN.CTL": DIFF_CTL}, compare_linux=False,
             dates={"NODELIST.101": "2020-04-10", "NODEDIFF.108": "2020-04-17", "NODEDIFF.115": "2020-04-24",
                    "NODEDIFF.122": "2020-05-01"})
    c.extra_checks.append(expect_file_equals("NODELIST.115", l3 + b"\x1a"))
    c.extra_checks.append(expect_no_file("NODELIST.122"))
    c.extra_checks.append(expect_file_contains("SHORT.115", b";A Shortlist of Test list for day 115 : "))
    return c


def case_diff_crc_mismatch(ctx):
    # A line of the diff that its maker did not write: nothing is written.
    l1, l2 = (crc_list(day, "\n".join(week) + "\n") for day, week in zip(("101", "108"), DIFF_WEEKS))
    diff = nodediff(l1, l2).replace(b"Node_100_3", b"Node_100_X")
    c = Case({"NODELIST.101": l1, "NODEDIFF.108": diff, "PELVAN.CTL": DIFF_CTL}, status=1,
             dates={"NODELIST.101": "2020-04-10", "NODEDIFF.108": "2020-04-17"})
    c.extra_checks.append(expect_no_file("NODELIST.108"))
    c.extra_checks.append(expect_no_file("SHORT.108"))
    c.extra_checks.append(expect_screen_line("Error applying NODEDIFF.108: CRC of the new list is"))
    return c


def case_real_diff(ctx):
    # The real week, when the shared folder is there: the list brought up to
    # date and the short list cut from it are the Linux program's.
    old, diff = real_1996_files(ctx, "nodelist.362", "nodediff.003")
    ctl = control("SOURCELIST NODELIST", "NODEDIFF NODEDIFF", "TARGETLIST SHORT", "HEADER STANDARD",
                  "INCLUDE_REGION 24", "INCLUDE_NET 2:203")
    c = Case({"NODELIST.362": old, "NODEDIFF.003": diff, "PELVAN.CTL": ctl},
             dates={"NODELIST.362": "1996-12-27", "NODEDIFF.003": "1997-01-03"})
    c.extra_checks.append(expect_file_contains("SHORT.003", b"Day number 003 : "))
    return c


def expect_file(name):
    def check(result):
        if name not in result.dos_files:
            raise Failure(f"{name} is missing")
    return check


def case_one_base(ctx):
    # tqwNet's real weeks under one base name, when the shared folder is
    # there: the diffs are told from the list by their first two lines and
    # applied in order, and the list they make is named by the day number in
    # its header (the diffs' own extensions are no day).
    src = os.path.join(ctx.shared, "data", "nodelists", "tqwnet-2025")
    if not os.path.isdir(src):
        print(f"SKIP: the real nodelists are not there ({src} is absent)")
        sys.exit(SKIP)
    real = {}
    for name in ("tqwnet.290", "tqwnet.d97", "tqwnet.d11", "tqwnet.311"):
        with open(os.path.join(src, name), "rb") as f:
            real[name] = f.read()
    ctl = control("SOURCELIST TQWNET", "NODEDIFF TQWNET", "TARGETLIST SHORT", "INCLUDE_NET 1337:2")
    c = Case({"TQWNET.290": real["tqwnet.290"], "TQWNET.D97": real["tqwnet.d97"], "TQWNET.D11": real["tqwnet.d11"],
              "PELVAN.CTL": ctl},
             dates={"TQWNET.290": "2025-10-17", "TQWNET.D97": "2025-10-24", "TQWNET.D11": "2025-11-07"})

    def made_the_published_list(result):
        def lines(data):
            return data.split(b"\x1a")[0].replace(b"\r", b"").split(b"\n")
        if lines(result.dos_files.get("TQWNET.311", b"")) != lines(real["tqwnet.311"]):
            raise Failure("TQWNET.311 is not the published list of day 311")
    c.extra_checks.append(made_the_published_list)
    c.extra_checks.append(expect_file_contains("SHORT.311", b"Zone,1337,"))
    return c


def case_keep(ctx):
    # KEEP 2 after a run that made a new list: the list read and the one
    # made stay, as do the short list before this one; an older list, an
    # older short list and the diffs beyond two go; a note under the
    # family's name stays.
    def dated_list(day, week):
        rest = crlf("\n".join(week) + "\n").encode("latin-1")
        return f";A Test list -- Day number {day} : {crc16(rest):05d}\r\n".encode("latin-1") + rest
    l1, l2, l3 = (dated_list(day, week) for day, week in zip(("101", "108", "115"), DIFF_WEEKS))
    own = b";A            ** Shortlist **          12345\r\nZone,1,Zone_1\r\n"
    ctl = control("SOURCELIST NET", "NODEDIFF NET", "TARGETLIST SHORT", "INCLUDE_REGION 10", "KEEP 2")
    c = Case({"NET.101": l1, "NET.D08": nodediff(l1, l2), "NET.108": l2, "NET.D15": nodediff(l2, l3),
              "SHORT.101": own, "SHORT.108": own, "NET.TXT": b"where the lists come from\r\n", "PELVAN.CTL": ctl},
             dates={"NET.TXT": "2020-01-01", "NET.101": "2020-04-10", "SHORT.101": "2020-04-10 13:00",
                    "NET.D08": "2020-04-17", "NET.108": "2020-04-17 13:00", "SHORT.108": "2020-04-17 13:30",
                    "NET.D15": "2020-04-24"})
    for gone in ("NET.101", "SHORT.101"):
        c.extra_checks.append(expect_no_file(gone))
    for stays in ("NET.108", "NET.D08", "NET.D15", "SHORT.108", "SHORT.115", "NET.TXT"):
        c.extra_checks.append(expect_file(stays))
    c.extra_checks.append(expect_file_equals("NET.115", l3 + b"\x1a"))
    return c


def case_standard_header_crc(ctx):
    # Kept lines with a UTF-8 name, a Latin-1 byte and blanks before their
    # end: the standard header's number is the CRC of the bytes below it as
    # they stand (the classic header's would count them normalised).
    body = crlf(node_list(("Zone", 1, 2), ("Region", 10, 1), ("Host", 203, 2), header="")).encode("latin-1")
    body = body.replace(b"Node_203_1", "Z\u00fcrich".encode()).replace(b"Node_203_2", b"S\xe3o_Paulo")
    body = body.replace(b"Node_10_1,Somewhere,Sysop,1-555-1,9600", b"Node_10_1,Somewhere,Sysop,1-555-1,9600 ")
    ctl = control("SOURCELIST NODELIST", "TARGETLIST SHORT", "HEADER STANDARD", "INCLUDE_REGION 10",
                  "INCLUDE_NET 203")
    c = Case({"NODELIST.115": crc_list("115", body.decode("latin-1")), "PELVAN.CTL": ctl})

    def header_carries_raw_crc(result):
        data = result.dos_files.get("SHORT.115", b"")
        header, _, rest = data.partition(b"\r\n")
        want = f"{crc16(rest):05d}".encode()
        if b"Z\xc3\xbcrich" not in rest or not header.endswith(b" : " + want):
            raise Failure(f"SHORT.115: header {header!r} does not carry the CRC {want!r} of {rest!r}")
    c.extra_checks.append(header_carries_raw_crc)
    return c


NLPATCH = "/usr/lib/ifmail/nlpatch"


def expect_nlpatch_rebuilds(old_name, diff_name, new_name):
    """Debian's applier, given the earlier short list and the diff the DOS
    program wrote, makes the new short list byte for byte (where it is
    installed)."""
    def check_applied(result):
        if not os.access(NLPATCH, os.X_OK):
            return
        with tempfile.TemporaryDirectory() as place:
            old, diff = old_name.lower(), diff_name.lower()
            for name, key in ((old, old_name), (diff, diff_name)):
                with open(os.path.join(place, name), "wb") as f:
                    f.write(result.dos_files[key])
            with open(os.path.join(place, "config"), "w") as f:
                f.write(f"logfile {place}/log\ndebugfile {place}/debug\naddress 2:999/999\ninbound {place}\n"
                        f"outbound {place}\nnodelist {place}/nodelist\ndatabase {place}/db\n")
            done = subprocess.run([NLPATCH, "-I", os.path.join(place, "config"), old, diff], cwd=place,
                                  capture_output=True, timeout=120)
            made = os.path.join(place, old.rsplit(".", 1)[0] + "." + diff.rsplit(".", 1)[1])
            if done.returncode != 0 or not os.path.exists(made):
                raise Failure(f"nlpatch exit status {done.returncode} on {diff_name}: {done.stderr!r}")
            with open(made, "rb") as f:
                if f.read() != result.dos_files[new_name]:
                    raise Failure(f"nlpatch's list from {diff_name} differs from {new_name}")
    return check_applied


def case_target_diff(ctx):
    # A diff for downlinks from the earlier short list: the Linux program's,
    # byte for byte, and nlpatch makes the new short list of it.
    l1 = crc_list("108", "\n".join(DIFF_WEEKS[1]) + "\n")
    earlier = crlf(";A Shortlist of Test list for day 101 : 00000\nZone,1,Zone_1\n,1,Gone\n").encode("latin-1")
    c = Case({"NODELIST.108": l1, "SHORT.101": earlier,
              "PELVAN.CTL": DIFF_CTL + control("TARGETDIFF SHORTDIF")},
             dates={"SHORT.101": "2020-04-10", "NODELIST.108": "2020-04-17"})
    c.extra_checks.append(expect_file_contains("SHORTDIF.108", b"\r\nD1\r\nA1\r\n"))
    c.extra_checks.append(expect_nlpatch_rebuilds("SHORT.101", "SHORTDIF.108", "SHORT.108"))
    return c


def case_target_diff_without_memory(ctx):
    # Short lists of 60,000 lines: their comparison takes more than DOS has
    # above the program. The short list is made, the diff is not, and the
    # status says so (Linux compares them).
    week = node_list(("Zone", 1, 2), ("Region", 10, 60000), ("Region", 11, 1), ("Host", 203, 2),
                     header="").split("\r\n")[:-1]
    l1 = crc_list("108", "\n".join(week) + "\n")
    earlier = crlf(";A Shortlist of Test list for day 101 : 00000\n" + "\n".join(week) + "\n").encode("latin-1")
    c = Case({"NODELIST.108": l1, "SHORT.101": earlier,
              "PELVAN.CTL": DIFF_CTL + control("TARGETDIFF SHORTDIF")}, status=2, compare_linux=False,
             dates={"SHORT.101": "2020-04-10", "NODELIST.108": "2020-04-17"})
    c.extra_checks += [expect_screen_line("Warning, no memory to compare SHORT.101 with SHORT.108: no diff written"),
                       expect_file_contains("SHORT.108", b"Node_10_60000,"), expect_no_file("SHORTDIF.108"),
                       expect_no_temporary_file]
    return c


def case_target_diff_real_weeks(ctx):
    # Two real weeks of a region's short list: the earlier made by the Linux
    # program, the diff to the next by the DOS one, as Linux makes it.
    nodelist_362, nodelist_003 = real_1996_files(ctx, "nodelist.362", "nodelist.003")
    ctl = control("SOURCELIST NODELIST", "TARGETLIST SHORT", "HEADER STANDARD", "TARGETDIFF SHORTDIF",
                  "INCLUDE_REGION 24")
    with tempfile.TemporaryDirectory() as first:
        with open(os.path.join(first, "NODELIST.362"), "wb") as f:
            f.write(nodelist_362)
        with open(os.path.join(first, "PELVAN.CTL"), "w", newline="") as f:
            f.write(ctl)
        subprocess.run([ctx.pelvan, "PELVAN.CTL"], cwd=first, capture_output=True, timeout=120, check=True)
        with open(os.path.join(first, "SHORT.362"), "rb") as f:
            short_362 = f.read()
    c = Case({"NODELIST.003": nodelist_003, "SHORT.362": short_362, "PELVAN.CTL": ctl},
             dates={"SHORT.362": "2020-04-10", "NODELIST.003": "2020-04-17"})
    c.extra_checks.append(expect_nlpatch_rebuilds("SHORT.362", "SHORTDIF.003", "SHORT.003"))
    return c


def case_help_option(ctx):
    return info_option_case("--help")


def case_version_option(ctx):
    return info_option_case("--version")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


# ------------------------------------------------------------ extra checks

def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def check_header_crc(name):
    """The header's number is the CRC-16 of the lines below it as stamped."""
    def check(result):
        data = result.dos_files.get(name)
        if data is None:
            raise Failure(f"{name} was not written")
        header, _, body = data.partition(b"\r\n")
        lines = body.split(b"\r\n")[:-1]
        normal = b"".join(bytes(b if b < 0x80 else 0x3F for b in line.rstrip(b" ")) + b"\r\n" for line in lines)
        want = crc16(normal)
        if not header.startswith(b";A            ** Shortlist **          ") or int(header.split()[-1]) != want:
            raise Failure(f"{name}: header {header!r} does not carry the CRC {want}")
    return check


def expect_file_contains(name, needle):
    def check(result):
        if needle not in result.dos_files.get(name, b""):
            raise Failure(f"{name} lacks {needle!r}")
    return check


def expect_file_lacks(name, needle):
    def check(result):
        if name not in result.dos_files or needle in result.dos_files[name]:
            raise Failure(f"{name} is missing or holds {needle!r}")
    return check


def expect_file_equals(name, content):
    def check(result):
        if result.dos_files.get(name) != content:
            raise Failure(f"{name} is {result.dos_files.get(name)!r}, expected {content!r}")
    return check


def expect_like_linux_alone(ctx, case, name, drop):
    """`name` as the Linux build makes it from the case's files without `drop`."""
    def check(result):
        alone = Case({n: c for n, c in case.files.items() if n not in drop}, dates=case.dates)
        root = tempfile.mkdtemp(prefix="pelvan-linux-alone-")
        try:
            _, _, files, _ = run_linux(ctx, alone, root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        if result.dos_files.get(name) != files.get(name):
            raise Failure(f"{name} differs from the one the Linux build makes without {sorted(drop)}")
    return check


def expect_screen_line(text):
    def check(result):
        if not any(row.startswith(text) for row in result.rows):
            raise Failure(f"no screen row starts {text!r}")
    return check


def expect_no_screen_text(text):
    def check(result):
        if any(text in row for row in result.rows):
            raise Failure(f"a screen row holds {text!r}")
    return check


def expect_stdout_lacks(text):
    def check(result):
        if text in result.dos_out:
            raise Failure(f"standard output holds {text!r}")
    return check


def expect_stdout_has(text):
    def check(result):
        if text not in result.dos_out:
            raise Failure(f"standard output lacks {text!r}")
    return check


def expect_no_temporary_file(result):
    left = [name for name in result.dos_files if name.endswith(".TMP")]
    if left:
        raise Failure(f"temporary files left: {left}")


def expect_blank_row(row):
    def check(result):
        if result.rows[row - 1].strip():
            raise Failure(f"screen row {row} is {result.rows[row - 1].rstrip()!r}, expected it blank")
    return check


def expect_no_file(name):
    def check(result):
        if name in result.dos_files:
            raise Failure(f"{name} should not exist")
    return check


# ------------------------------------------------------------------ running

class Result:
    pass


def lay_out(directory, case, linux=False):
    os.makedirs(directory, exist_ok=True)
    for d in case.dirs:
        os.makedirs(os.path.join(directory, d), exist_ok=True)
    for name, content in case.files.items():
        # The Linux build looks for its default control file in lower case.
        path = os.path.join(directory, "pelvan.ctl" if linux and name == "PELVAN.CTL" else name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("latin-1"))
        when = case.dates.get(name, "2020-04-24")
        stamp = time.mktime(time.strptime(when if " " in when else when + " 12:00", "%Y-%m-%d %H:%M"))
        os.utime(path, (stamp, stamp))
        if name in case.modes:
            os.chmod(path, case.modes[name])


def read_outputs(directory):
    """Every file under the run's folder but the harness's own, by its path
    in capitals."""
    out = {}
    for parent, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, directory).upper()
            if relative in HARNESS_FILES:
                continue
            with open(path, "rb") as f:
                out[relative] = f.read()
            if relative.endswith(".LOG"):
                out[relative] = masked_log_times(out[relative])
    return out


def comparable(files):
    """Files as the builds must agree on them: a log ends its lines as its
    system's logs do (LF on Linux, CR LF on DOS), so it is compared with LF."""
    return {n: b.replace(b"\r\n", b"\n") if n.endswith(".LOG") else b for n, b in files.items()}


def masked_log_times(log):
    """A log with its time stamps as "## Mon ## ##:##:##", so that runs a
    second apart leave equal files."""
    return re.sub(rb"(?m)^(.) \d\d ([A-Z][a-z][a-z]) \d\d \d\d:\d\d:\d\d ", rb"\1 ## \2 ## ##:##:## ", log)


def errorlevel_ladder(file):
    lines = [f"if errorlevel {n} if not errorlevel {n + 1} echo {n}>> {file}" for n in range(16)]
    lines.append(f"if errorlevel 16 echo more>> {file}")
    return lines


def run_dosbox(ctx, case, root):
    drive = os.path.join(root, "c")
    for d in ("D1", "D2"):
        lay_out(os.path.join(drive, d), case)
    shutil.copy(ctx.pelvdos, os.path.join(drive, "PELVDOS.COM"))
    shutil.copy(ctx.pelvscr, os.path.join(drive, "PELVSCR.COM"))
    out = "> OUT.TXT" if case.redirect else ""
    batch = ["@echo off", "cd D1", f"C:\\PELVDOS.COM {case.args}{out}"]
    batch += errorlevel_ladder("EL.TXT")
    batch += ["cd ..", "cd D2"]
    if case.prelude:
        batch.append(case.prelude)
    batch.append(f"C:\\PELVSCR.COM {case.args}{out}")
    batch += errorlevel_ladder("EL.TXT")
    batch += ["cd .."]
    with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
        f.write(("\r\n".join(batch) + "\r\n").encode("latin-1"))
    with open(os.path.join(root, "dosbox.conf"), "w") as f:
        f.write(DOSBOX_CONF.format(machine=case.machine))
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    cmd = [ctx.dosbox, "-conf", os.path.join(root, "dosbox.conf"), "-c", f"mount c {drive}", "-c", "c:",
           "-c", "call RUN.BAT", "-c", "exit"]
    def limit_files():
        # A write past the limit then fails instead of ending DOSBox.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_limit, case.file_limit))
    log = os.path.join(root, "dosbox.log")
    try:
        with open(log, "wb") as output:
            subprocess.run(cmd, env=env, stdout=output, stderr=subprocess.STDOUT, timeout=240,
                           preexec_fn=limit_files if case.file_limit else None)
    except subprocess.TimeoutExpired:
        raise Failure(f"DOSBox did not finish within 240 s (its output: {log})")
    runs = []
    for d in ("D1", "D2"):
        path = os.path.join(drive, d)
        run = Result()
        try:
            with open(os.path.join(path, "EL.TXT"), "rb") as f:
                levels = f.read().split()
        except FileNotFoundError:
            raise Failure(f"no errorlevel recorded in {d}: the program did not return to DOS "
                          f"or DOSBox did not start (its output: {log})")
        if len(levels) != 1:
            raise Failure(f"{d}: errorlevel record {levels!r}")
        run.status = int(levels[0]) if levels[0].isdigit() else 99
        run.out = b""
        if case.redirect:
            with open(os.path.join(path, "OUT.TXT"), "rb") as f:
                run.out = f.read()
        run.files = read_outputs(path)
        runs.append(run)
    with open(os.path.join(drive, "D2", "SCREEN.DMP"), "rb") as f:
        runs[1].screen = f.read()
    return runs


def run_linux(ctx, case, root):
    work = os.path.join(root, "linux")
    lay_out(work, case, linux=True)
    done = subprocess.run([ctx.pelvan] + case.linux_args, cwd=work, capture_output=True, timeout=120)
    files = read_outputs(work)
    screen_dir = os.path.join(root, "linux-screen")
    lay_out(screen_dir, case, linux=True)
    screen_file = os.path.join(root, "linux-screen.txt")
    elsewhere = ["--out-elsewhere"] if case.redirect else []
    subprocess.run([ctx.pelvan_screen, str(COLUMNS), str(ROWS), screen_file] + elsewhere + ["--"] +
                   case.linux_args, cwd=screen_dir, capture_output=True, timeout=120)
    with open(screen_file, encoding="utf-8") as f:
        rows = f.read().split("\n")[:ROWS]
    return done.returncode, done.stdout, files, rows


def screen_rows(dump):
    if len(dump) != COLUMNS * ROWS * 2:
        raise Failure(f"screen copy holds {len(dump)} bytes")
    chars = bytes(dump[0::2]).decode("cp437")
    return [chars[r * COLUMNS:(r + 1) * COLUMNS] for r in range(ROWS)], set(dump[1::2])


def dos_form(linux_stdout):
    """The Linux standard output as pelvdos writes it: code page 437, CR LF."""
    text = linux_stdout.decode("utf-8").replace("Linux 64 bit", "DOS")
    return text.encode("cp437").replace(b"\n", b"\r\n")


def check(ctx, case, root):
    release, screen_run = run_dosbox(ctx, case, root)
    for label, run in (("pelvdos", release), ("screen build", screen_run)):
        if run.status != case.status:
            raise Failure(f"{label} exit status {run.status}, expected {case.status}")
    if release.files != screen_run.files or release.out != screen_run.out:
        raise Failure("the release program and the screen build left different results")
    rows, attributes = screen_rows(screen_run.screen)
    if attributes != {case.attribute}:
        raise Failure(f"screen attributes {sorted(map(hex, attributes))}, expected {hex(case.attribute)}")
    if case.compare_linux:
        status, out, files, linux_rows = run_linux(ctx, case, root)
        if status != release.status:
            raise Failure(f"Linux exit status {status}, DOS {release.status}")
        if comparable(files) != comparable(release.files):
            differing = sorted(n for n in set(files) | set(release.files) if files.get(n) != release.files.get(n))
            raise Failure(f"files differ from the Linux run's: {differing}")
        if case.redirect and dos_form(out) != release.out:
            raise Failure(f"standard output {release.out!r}, the Linux one in DOS form {dos_form(out)!r}")
        for r in range(ROWS):
            if rows[r].rstrip() != linux_rows[r].rstrip():
                raise Failure(f"screen row {r + 1}: DOS {rows[r].rstrip()!r}, Linux {linux_rows[r].rstrip()!r}")
    for row, text in case.screen:
        if not rows[row - 1].startswith(text):
            raise Failure(f"screen row {row} is {rows[row - 1].rstrip()!r}, expected it to start {text!r}")
    result = Result()
    result.dos_files, result.dos_out, result.rows = release.files, release.out, rows
    for extra in case.extra_checks:
        extra(result)


def add_common_arguments(parser):
    """The options every runner of these cases takes."""
    parser.add_argument("--shared", default="")
    parser.add_argument("--examples", default=os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
    parser.add_argument("--keep", action="store_true", help="leave the work folder for a look")


def run_case(name, case, check, prefix, keep):
    """Runs one case in a fresh work folder, which is kept when it fails."""
    root = tempfile.mkdtemp(prefix=f"{prefix}-{name}-")
    started = time.monotonic()
    try:
        check(case, root)
    except Failure as failure:
        print(f"FAIL {name}: {failure} (files in {root})")
        return 1
    print(f"ok {name} ({time.monotonic() - started:.1f} s)")
    if keep:
        print(f"files in {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)
    return 0


def main():
    if sys.argv[1:] == ["--list"]:
        print(" ".join(CASES))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--pelvdos", required=True)
    parser.add_argument("--pelvscr", required=True)
    parser.add_argument("--pelvan", required=True)
    parser.add_argument("--pelvan-screen", required=True)
    add_common_arguments(parser)
    ctx = parser.parse_args()
    ctx.dosbox = shutil.which("dosbox")
    if ctx.dosbox is None:
        print("SKIP: dosbox is not installed (apt-get install dosbox); the DOS program was not run")
        return SKIP
    return run_case(ctx.case, CASES[ctx.case](ctx), lambda case, root: check(ctx, case, root), "pelvdos", ctx.keep)


if __name__ == "__main__":
    sys.exit(main())
