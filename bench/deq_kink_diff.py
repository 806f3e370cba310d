#!/usr/bin/env python3
"""The runs of two or more bench/deq_kink_sweep outputs that differ.

Usage: bench/deq_kink_diff.py LABEL=FILE LABEL=FILE [...]

Each file is the sweep's output of one build over the same places. A run is
listed when its status or its worst error (in error scales) differs between
any two builds; a warned run shows the error its Warning states beside it.
"""
import sys


def read(path):
    rows = {}
    with open(path) as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) < 10 or cells[0] == "kink":
                continue
            rows[tuple(cells[:3])] = cells
    return rows


def shown(cells):
    text = f"{cells[3].split('(')[0]} {float(cells[8]):.3g}"
    if len(cells) > 10 and cells[10] != "-":
        text += f" (says {cells[10]})"
    return text


def main():
    sides = [arg.split("=", 1) for arg in sys.argv[1:]]
    if len(sides) < 2 or any(len(s) != 2 for s in sides):
        sys.exit(__doc__)
    builds = [read(path) for _, path in sides]
    print("\t".join(["kink", "method", "tol"] + [label for label, _ in sides]))
    for key, first in builds[0].items():
        rows = [b.get(key) for b in builds]
        if any(r is None for r in rows):
            continue
        if any(r[3] != first[3] or r[8] != first[8] for r in rows[1:]):
            print("\t".join(list(key) + [shown(r) for r in rows]))


if __name__ == "__main__":
    main()
