#!/usr/bin/env python3
"""Makes a packed list for the tests, with `zip`, `gzip` or Python's zipfile.

    make_archive.py KIND OUT LIST NAME

LIST is the file whose bytes the archive holds under the member name NAME;
OUT is the archive made. The kinds:

    stored, deflated     zipfile, the one member
    zip, zip-stored      the zip program (deflated; -0 stored)
    zip64                the zip program with ZIP64 records (-fz)
    descriptor           zipfile writing to a pipe: sizes in data descriptors
    folder               zipfile: a folder entry and the member inside it
    two                  zipfile: a readme and the member
    only                 zipfile: the member and nothing else (NAME need not fit)
    no-fit               zipfile: two files, neither named NAME
    stale-diff           zipfile: a stale diff of NAME's family (newer, and
                         first in the directory), then the member
    bzip2                zipfile: the member packed with bzip2
    flipped              deflated, one byte of the packed data flipped
    stored-flipped       stored, one byte of the data flipped
    huge-size            deflated, its directory declaring 2 GiB unpacked
    truncated            deflated, cut in the middle
    gzip                 the gzip program (it stores NAME)
    gzip-truncated       gzip, cut in the middle
    raw-name             stored, the member's name the bytes of NAME as given
                         (no UTF-8 flag, folders and backslashes kept)
"""

import io
import os
import shutil
import subprocess
import struct
import sys
import tempfile
import zipfile
import zlib


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def zipped(members, method=zipfile.ZIP_DEFLATED, stream=False):
    buf = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in members:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data, compress_type=method)
    return bytes(buf.data) if stream else buf.getvalue()


def program_output(command, name, data):
    """What a program writes to its standard output given the member as a file."""
    work = tempfile.mkdtemp()
    try:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        return subprocess.run(command + [name], cwd=work, capture_output=True, check=True).stdout
    finally:
        shutil.rmtree(work, ignore_errors=True)


def zip_program(name, data, *options):
    work = tempfile.mkdtemp()
    try:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        subprocess.run(["zip", "-q", "-X", *options, "out.zip", name], cwd=work, check=True)
        with open(os.path.join(work, "out.zip"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def raw_named(name, data):
    """A stored ZIP written by hand, so that any bytes can name the member."""
    crc = zlib.crc32(data)
    fields = (20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0)  # dated 1980-01-01
    local = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", *fields) + name
    central = (b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, *fields, 0, 0, 0, 0, 0) + name)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    return local + data + central + end


def flip_data_byte(archive):
    data = bytearray(archive)
    name_size = int.from_bytes(data[26:28], "little")
    extra_size = int.from_bytes(data[28:30], "little")
    packed_size = int.from_bytes(data[18:22], "little")
    at = 30 + name_size + extra_size + packed_size // 2  # inside the first member's data
    data[at] ^= 0x55
    return bytes(data)


def make(kind, name, data):
    if kind == "stored":
        return zipped([(name, data)], zipfile.ZIP_STORED)
    if kind == "deflated":
        return zipped([(name, data)])
    if kind == "zip":
        return zip_program(name, data)
    if kind == "zip-stored":
        return zip_program(name, data, "-0")
    if kind == "zip64":
        return zip_program(name, data, "-fz")
    if kind == "descriptor":
        # Written to a stream that cannot seek: the sizes and the CRC follow
        # the data, in a data descriptor.
        return zipped([(name, data)], stream=True)
    if kind == "folder":
        return zipped([("lists/", b""), ("lists/" + name, data)])
    if kind == "two":
        return zipped([("README.TXT", b"Read me\r\n"), (name, data)])
    if kind == "only":
        return zipped([(name, data)])
    if kind == "no-fit":
        return zipped([("README.TXT", b"Read me\r\n"), ("OTHER.022", data)])
    if kind == "stale-diff":
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo(os.path.splitext(name)[0] + ".d68", (2025, 12, 1, 9, 0, 0)),
                       b";A an older list's header : 00000\r\nD1\r\nA1\r\n;A a list\r\nC9\r\n")
            z.writestr(zipfile.ZipInfo(name, (2025, 11, 1, 9, 0, 0)), data)
        return buf.getvalue()
    if kind == "bzip2":
        return zipped([(name, data)], zipfile.ZIP_BZIP2)
    if kind == "flipped":
        return flip_data_byte(zipped([(name, data)]))
    if kind == "stored-flipped":
        return flip_data_byte(zipped([(name, data)], zipfile.ZIP_STORED))
    if kind == "huge-size":
        # The directory declares 2 GiB unpacked: nothing may be sized by it.
        whole = bytearray(zipped([(name, data)]))
        at = whole.rfind(b"PK\x01\x02")
        whole[at + 24:at + 28] = (0x7FFFFFFF).to_bytes(4, "little")
        return bytes(whole)
    if kind == "truncated":
        whole = zipped([(name, data)])
        return whole[:len(whole) // 2]
    if kind == "gzip":
        return program_output(["gzip", "-c", "-N"], name, data)
    if kind == "gzip-truncated":
        whole = program_output(["gzip", "-c", "-N"], name, data)
        return whole[:len(whole) // 2]
    if kind == "raw-name":
        return raw_named(os.fsencode(name), data)
    raise SystemExit(f"unknown kind {kind}")


def main():
    kind, out, source, name = sys.argv[1:5]
    with open(source, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(make(kind, name, data))


if __name__ == "__main__":
    main()
