"""Fails when a library of the GL layer refers to something that only a library above it defines.

The components' declarations hold the include directions; this holds the same directions at link time, where a
declaration in a lower header could still be defined above it. The only references allowed upward are to the tables of
hooks (`installed_..._hooks`) through which a lower library calls the commands above it.

usage: check_layers.py <nm> <stamp> <checked>... -- <above>...
  Each library is given as name=archive, and each list runs from the bottom up. Every checked library is held against
  all the libraries after it: the checked ones above it, then the others.
"""

import re
import subprocess
import sys
from pathlib import Path

HOOK_TABLE = re.compile(r"^brelind::installed_\w+_hooks$")


def symbols(nm, archive):
    """The external symbols that the archive's objects define, and those that they need and do not define."""
    listing = subprocess.run([nm, "--extern-only", "--demangle", archive], capture_output=True, text=True, check=True)
    defined, undefined = set(), set()
    for line in listing.stdout.splitlines():
        fields = line.split(None, 1)
        if len(fields) < 2:
            continue  # an object's name, or a blank line
        if len(fields[0]) > 1:
            fields = fields[1].split(None, 1)  # behind the address
        kind, name = fields
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v"):
            defined.add(name)
    return defined, undefined - defined


def main(nm, stamp, *libraries):
    separator = libraries.index("--")
    layers = [entry.split("=", 1) for entry in libraries[:separator] + libraries[separator + 1 :]]
    tables = [symbols(nm, archive) for _, archive in layers]

    faults = []
    for index in range(separator):
        needed = set(tables[index][1])
        for defined, _ in tables[:index]:
            needed -= defined
        for (higher, _), (defined, _) in zip(layers[index + 1 :], tables[index + 1 :]):
            faults += [
                f"error: {layers[index][0]} refers to {name}, which {higher} above it defines"
                for name in sorted(needed & defined)
                if not HOOK_TABLE.match(name)
            ]
            needed -= defined
    if faults:
        sys.exit("\n".join(faults))
    Path(stamp).touch()


if __name__ == "__main__":
    main(*sys.argv[1:])
