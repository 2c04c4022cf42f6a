"""Fails when a `template <validation V>` entry point was not instantiated, which the compiler lets pass in silence.

usage: check_twins.py <nm> <library> <source folder>
"""

import re
import subprocess
import sys
from pathlib import Path

DEFINITION = re.compile(r"^template <validation \w+>(?: *//.*)?\s+[\w *]+?[ *](gl[A-Z]\w+)\(", re.MULTILINE)


def main(nm, library, folder):
    symbols = subprocess.run([nm, "--defined-only", "--extern-only", library], capture_output=True, text=True, check=True)
    instantiated = set(re.findall(r"_ZN7brelind\d+(gl\w+?)ILNS_10validation", symbols.stdout))
    faults = [
        f"{path}: error: {name} is not marked twin in commands.txt, or its parameters differ from gl/glapi/commands.h"
        for path in Path(folder).rglob("*.cpp")
        for name in DEFINITION.findall(path.read_text())
        if name not in instantiated
    ]
    sys.exit("\n".join(faults) or None)


if __name__ == "__main__":
    main(*sys.argv[1:])
