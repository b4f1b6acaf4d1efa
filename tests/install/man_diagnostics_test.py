#!/usr/bin/env python3
"""Every message and warning that the program's sources can print has its
entry under DIAGNOSTICS in the manual page, with the same fixed text around
the values, and the page names no message that the program cannot print.

Usage: man_diagnostics_test.py SOURCE_DIR MAN_PAGE"""
import pathlib
import re
import shlex
import sys

# The calls whose first argument is the text of a message on standard error.
CALL = re.compile(r'\b(err_printf|fatal|fatal_io|report_io|warn|refuse_line|BulkWarnings \w+|stop_logging|write_error)\(\s*"((?:[^"\\]|\\.)*)"')
# Warnings of one kind whose format is chosen by a setting: both texts.
CHOSEN = re.compile(r'\bBulkWarnings \w+\([^;"]*\?\s*"((?:[^"\\]|\\.)*)"\s*:\s*"((?:[^"\\]|\\.)*)"')
VALUE = "\u00abv\u00bb"

# Texts printed that need no entry of their own.
NOT_FOR_USERS = {
    "Pure virtual call",  # a fault of the program itself, which ends it
    # The stamping without a list begun by the scan: a run never gets there,
    # since a list that cannot be begun ends the run as "Error can't create".
    "Can't open " + VALUE,
}


def unescape(c_text):
    return c_text.replace("\\n", "\n").replace("\\r", "\r").replace('\\"', '"').replace("\\xFE", "\xfe")


def message_of(c_text):
    """The message as the man page shows it: values as VALUE, no line end;
    None for a piece that continues the message before it."""
    text = unescape(c_text)
    if text.startswith("\xfe ") or text.startswith(" ") or not text.strip() or text.startswith(":"):
        return None
    text = text.rstrip("\r\n")
    text = re.sub(r"%[0-9]*[su]", VALUE, text)
    return re.sub(f"({VALUE})+", VALUE, text)


def printed_messages(source_dir):
    found = {}
    for path in sorted((source_dir / "src").rglob("*")):
        if path.suffix not in (".cpp", ".h") or path.name == "output.h":  # output.h defines the calls
            continue
        text = path.read_text(encoding="latin-1")
        texts = [m.group(2) for m in CALL.finditer(text)]
        texts += [t for m in CHOSEN.finditer(text) for t in m.groups()]
        for c_text in texts:
            message = message_of(c_text)
            if message is not None and message not in NOT_FOR_USERS:
                found.setdefault(message, f"{path.relative_to(source_dir)}")
    return found


def roff_text(text):
    return text.replace("\\-", "-").replace("\\(aq", "'").replace("\\&", "").replace("\\c", "")


def diagnostics_entries(man_page):
    """The tags of the .TP entries under DIAGNOSTICS: bold text as it stands,
    italic text as VALUE."""
    lines = man_page.read_text(encoding="utf-8").splitlines()
    start = lines.index(".SH DIAGNOSTICS")
    entries = []
    for i in range(start + 1, len(lines)):
        if lines[i].startswith(".SH"):
            break
        if lines[i] != ".TP" or i + 1 >= len(lines):
            continue
        macro, _, rest = lines[i + 1].partition(" ")
        words = shlex.split(roff_text(rest), posix=True)
        if macro == ".B":
            tag = " ".join(words)
        elif macro == ".BI":  # bold and italic by turns
            tag = "".join(word if n % 2 == 0 else VALUE for n, word in enumerate(words))
        elif macro == ".BR":  # bold and roman by turns
            tag = "".join(words)
        else:
            continue
        entries.append(re.sub(f"({VALUE})+", VALUE, tag))
    return entries


def main():
    source_dir = pathlib.Path(sys.argv[1])
    printed = printed_messages(source_dir)
    entries = diagnostics_entries(pathlib.Path(sys.argv[2]))
    failures = []
    for message, where in sorted(printed.items()):
        if message not in entries:
            failures.append(f"not under DIAGNOSTICS: {message!r} ({where})")
    for entry in entries:
        if entry not in printed:
            failures.append(f"under DIAGNOSTICS but never printed: {entry!r}")
    for failure in failures:
        print(failure)
    print(f"{len(printed)} messages printed, {len(entries)} entries")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
