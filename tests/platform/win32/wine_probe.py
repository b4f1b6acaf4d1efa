"""What the wine probe scripts share: their command line and the skip
where wine is missing (exit status 77, which CTest takes for a skip)."""

import argparse
import os
import subprocess

SKIP = 77


def probe_arguments():
    """--probe EXE --prefix WINEPREFIX, or None (the reason printed) where
    there is no wine to run the probe."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    if not wine_usable():
        return None
    return args


def wine_usable():
    """True where wine can run a program here; otherwise the reason is printed."""
    check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "wine_usable.sh")
    done = subprocess.run(["sh", check], capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stdout.strip())
    return done.returncode == 0
