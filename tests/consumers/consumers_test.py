#!/usr/bin/env python3
"""The short list in real consumers' hands: Debian's crashmail (crashlist,
crashgetnode) and ifcico (ifindex, nlookup), each configured the natural way,
with the target's folder and base name, as a sysop sets them up. Each case
makes a short list of one nodelist and checks that

  - ifindex indexes as many nodes as the short list has node lines;
  - crashgetnode and nlookup find every host the short list holds;
  - a net that was left out is found by neither.

Cases: the bundled example, and each real list under the shared folder
(where present). A case whose tools or list are absent skips (status 77).

Usage: consumers_test.py --list
       consumers_test.py --case NAME --pelvan PELVAN --examples DIR --shared DIR"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
CRASHLIST, CRASHGETNODE = "/usr/bin/crashlist", "/usr/bin/crashgetnode"
IFINDEX, NLOOKUP = "/usr/lib/ifmail/ifindex", "/usr/lib/ifmail/nlookup"

# Real lists, by the path under the shared folder's data/nodelists.
REAL_LISTS = {
    "fidonet_1996_362": "fidonet-1996/nodelist.362",
    "fidonet_1996_003": "fidonet-1996/nodelist.003",
    "fsxnet_050": "fsxnet/FSXNET.050",
    "fsxnet_115": "fsxnet/FSXNET.115",
    "cfido_002": "cfido/NODELIST.002",
    "cfido_086": "cfido/NODELIST.086",
    "cfido_093": "cfido/NODELIST.093",
}
CASES = ["example"] + list(REAL_LISTS)


def list_lines(path):
    """The lines of a list as text, before a Ctrl-Z, without line ends."""
    data = pathlib.Path(path).read_bytes().split(b"\x1a", 1)[0]
    return [line.rstrip(b"\r").decode("latin-1") for line in data.split(b"\n") if line.rstrip(b"\r")]


def segments(lines):
    """(zone, region, net) of every Host line, in list order."""
    zone = region = None
    hosts = []
    for line in lines:
        if line.startswith(";"):
            continue
        keyword, _, rest = line.partition(",")
        number = rest.partition(",")[0]
        if keyword == "Zone":
            zone, region = number, number
        elif keyword == "Region":
            region = number
        elif keyword == "Host" and zone is not None:
            hosts.append((zone, region, number))
    return hosts


def choose_entries(lines):
    """In the first zone that has nets: a region taken whole and a net of
    another region where the zone has regions, else a single net; and a net
    that neither brings in."""
    hosts = segments(lines)
    zone = hosts[0][0]
    in_zone = [h for h in hosts if h[0] == zone]
    regions = [h[1] for h in in_zone if h[1] != zone]
    if regions and any(h[1] != regions[0] for h in in_zone):
        region = regions[0]
        net = next(h for h in in_zone if h[1] != region)
        control = f"INCLUDE_REGION {zone}:{region}\nINCLUDE_NET {zone}:{net[2]}\n"
        left_out = [h for h in in_zone if h[1] != region and h != net]
    else:
        net = in_zone[0]
        control = f"INCLUDE_NET {zone}:{net[2]}\n"
        left_out = [h for h in in_zone if h != net]
    return control, (left_out[0] if left_out else None)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=120, **kw)


def make_short_list(pelvan, work, source_name, source_bytes, entries):
    nl = work / "nl"
    out = work / "out"
    nl.mkdir()
    out.mkdir()
    (nl / source_name).write_bytes(source_bytes)
    base = source_name.split(".")[0]
    (work / "job.ctl").write_text(f"SOURCELIST nl/{base}\nTARGETLIST out/SHORT\n{entries}")
    r = run([pelvan, "job.ctl"], cwd=work, stdin=subprocess.DEVNULL, env={**os.environ, "LC_ALL": "C"})
    if r.returncode != 0:
        raise AssertionError(f"pelvan failed ({r.returncode}): {r.stderr}")
    return out, out / ("SHORT." + source_name.split(".", 1)[1])


def ifmail_config(work, out):
    """An ifmail configuration of its own in the case's folder, pointed at
    the short list by its base name (ifindex takes the newest SHORT.???)."""
    conf = work / "ifmail"
    for sub in ("inb", "outb"):
        (conf / sub).mkdir(parents=True)
    config = conf / "config"
    config.write_text(
        f"logfile {conf}/log\ndebugfile {conf}/debug\naddress 1:1/1\n"
        f"inbound {conf}/inb\noutbound {conf}/outb\nnodelist {out}/SHORT\n")
    return config, conf / "log"


def check_case(name, pelvan, examples, shared):
    for tool in (CRASHLIST, CRASHGETNODE, IFINDEX, NLOOKUP):
        if not os.access(tool, os.X_OK):
            print(f"{tool} is absent (apt-get install crashmail ifcico)")
            return SKIP
    if name == "example":
        source_name = "nodelist.115"
        source = (examples / source_name).read_bytes()
        entries = "".join(line + "\n" for line in (examples / "pelvan.ctl").read_text().splitlines()
                          if line.split(" ")[0] in ("INCLUDE_REGION", "INCL_REGN_INDP", "INCLUDE_NET"))
        left_out = ("1", "11", "204")
    else:
        path = shared / "data" / "nodelists" / REAL_LISTS[name]
        if not path.is_file():
            print(f"{path} is absent: the real lists are not here")
            return SKIP
        source_name = path.name
        source = path.read_bytes()
        entries, left_out = choose_entries(list_lines(path))

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        out, short = make_short_list(pelvan, work, source_name, source, entries)
        beside = sorted(p.name for p in out.iterdir() if p != short)
        if beside:
            failures.append(f"beside the short list: {beside}, which a mailer given the base name may read")
        lines = list_lines(short)
        node_lines = [line for line in lines if not line.startswith(";")]
        hosts = [(z, n) for z, _, n in segments(lines)]
        if not hosts:
            failures.append("the short list holds no host")
        if left_out is not None and (left_out[0], left_out[2]) in hosts:
            failures.append(f"net {left_out[0]}:{left_out[2]} was to be left out")

        # crashmail: the nodelist folder's preferences name the base name.
        (out / "cmnodelist.prefs").write_text("SHORT\n")
        r = run([CRASHLIST, str(out)])
        if r.returncode != 0:
            failures.append(f"crashlist failed: {r.stdout}{r.stderr}")

        # ifcico: its own configuration file, given with -I.
        config, log = ifmail_config(work, out)
        r = run([IFINDEX, "-I", str(config)])
        counted = re.findall(r"Total (\d+) entries in nodelist index", log.read_text() if log.exists() else "")
        if r.returncode != 0 or not counted:
            failures.append(f"ifindex failed ({r.returncode}): {r.stdout}{r.stderr}")
        elif int(counted[-1]) != len(node_lines):
            failures.append(f"ifindex indexed {counted[-1]} nodes, the short list has {len(node_lines)} node lines")

        def crash_finds(zone, net):
            r = run([CRASHGETNODE, f"{zone}:{net}/0", str(out)])
            return r.returncode == 0 and r.stdout.startswith(f"Node {zone}:{net}/0")

        def nlookup_finds(zone, net):
            r = run([NLOOKUP, "-I", str(config), "-v", f"{zone}:{net}/0"])
            return (r.returncode == 0 and f"FidoNet address: {zone}:{net}/0@" in r.stdout
                    and "Location: Nowhere" not in r.stdout)

        for zone, net in hosts:
            for tool, finds in (("crashgetnode", crash_finds), ("nlookup", nlookup_finds)):
                if not finds(zone, net):
                    failures.append(f"{tool} does not find host {zone}:{net}/0")
        if left_out is not None:
            for tool, finds in (("crashgetnode", crash_finds), ("nlookup", nlookup_finds)):
                if finds(left_out[0], left_out[2]):
                    failures.append(f"{tool} finds {left_out[0]}:{left_out[2]}/0, which was left out")
        print(f"{name}: {len(node_lines)} node lines, {len(hosts)} hosts, left out "
              f"{left_out[0] + ':' + left_out[2] if left_out else 'none'}; entries {entries!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--case")
    parser.add_argument("--pelvan")
    parser.add_argument("--examples", type=pathlib.Path)
    parser.add_argument("--shared", type=pathlib.Path)
    args = parser.parse_args()
    if args.list:
        print(" ".join(CASES))
        return 0
    return check_case(args.case, args.pelvan, args.examples, args.shared)


if __name__ == "__main__":
    sys.exit(main())
