#!/usr/bin/env python3
"""Count what a run of a Khronos list through zarn-mock-device found: the validation layer's messages by their id,
the draws that zarn dropped and the shaders it could not compile, and the cases that crashed or hung.

usage: tools/zarn/mock_messages.py LIST [--out build/suite-results]
Reads the run's OUT/LIST.tsv and the processes' output in OUT/logs/LIST/, and names up to three cases for each kind.
"""
import argparse, collections, glob, os, re

CASE_RE = re.compile(r"^Test case '(.+)'\.\.$")
MESSAGE_RE = re.compile(r"Validation (?:Error|Warning|Performance Warning|Information): \[ (\S+) \]")
DROPPED = ("a draw was dropped", "failed to compile")
EXAMPLES = 3


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("list")
    ap.add_argument("--out", default="build/suite-results")
    a = ap.parse_args()
    found = collections.defaultdict(lambda: [0, []])  # what: count, cases

    def note(what, case):
        entry = found[what]
        entry[0] += 1
        if case not in entry[1] and len(entry[1]) < EXAMPLES:
            entry[1].append(case)

    for path in sorted(glob.glob(os.path.join(a.out, "logs", a.list, "*.out"))):
        case = "(before the first case)"
        for line in open(path, errors="replace"):
            line = line.rstrip("\n")
            if m := CASE_RE.match(line):
                case = m.group(1)
            elif m := MESSAGE_RE.search(line):
                note("validation " + m.group(1), case)
            elif any(what in line for what in DROPPED):
                note("zarn: " + line.strip(), case)
    cases = 0
    for line in open(os.path.join(a.out, a.list + ".tsv")):
        name, status, reason = (line.rstrip("\n").split("\t") + ["", ""])[:3]
        cases += 1
        if status in ("Crash", "Timeout", "DeviceLost"):
            note("%s %s" % (status, reason), name)
    print("%s: %d cases, %d kinds found" % (a.list, cases, len(found)))
    for what, (count, examples) in sorted(found.items(), key=lambda kv: -kv[1][0]):
        print("%7d  %s\n         %s" % (count, what, "\n         ".join(examples)))


if __name__ == "__main__":
    main()
