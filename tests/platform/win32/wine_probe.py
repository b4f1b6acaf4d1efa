"""What the wine probe scripts share: their command line and the skip
where wine is missing (exit status 77, which CTest takes for a skip)."""

import argparse
import shutil

SKIP = 77


def probe_arguments(missing_hint=""):
    """--probe EXE --prefix WINEPREFIX, or None (the reason printed) where
    there is no wine to run the probe."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    if shutil.which("wine") is None:
        print("SKIP: wine is not installed" + (f" ({missing_hint})" if missing_hint else ""))
        return None
    return args
