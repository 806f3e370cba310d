#!/usr/bin/env python3
"""Collects the programs the test suites solve: every run of adjacent C++
string literals in tests/ that holds a line break (programs are written as
"a = 1\\nb = 2" in the tests) becomes one file of the corpus folder. Programs
the tests build at run time (data tables, certified data sets) are added by
report_dump itself. Usage: extract_programs.py <repository> <corpus folder>."""
import os
import re
import sys

LITERAL = re.compile(r'R"([^(]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.S)
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0", "v": "\v",
           "a": "\a", "b": "\b", "f": "\f", "?": "?"}


def decode(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = body[i + 1]
        if nxt == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(chr(int(body[i + 2:j], 16) & 0xFF))
            i = j
        elif nxt == "u":
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        elif nxt in "01234567" and nxt != "0" or (nxt == "0" and i + 2 < len(body) and body[i + 2] in "01234567"):
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(chr(int(body[i + 1:j], 8)))
            i = j
        else:
            out.append(ESCAPES.get(nxt, nxt))
            i += 2
    return "".join(out)


def programs(source):
    found, run, last_end = [], [], None
    for m in LITERAL.finditer(source):
        text = m.group(2) if m.group(2) is not None else decode(m.group(3))
        between = source[last_end:m.start()] if last_end is not None else None
        if run and between is not None and between.strip() == "":
            run.append(text)
        else:
            if run:
                found.append("".join(run))
            run = [text]
        last_end = m.end()
    if run:
        found.append("".join(run))
    return [p for p in found if "\n" in p.strip("\n") or re.search(r"\b(polyfit|mlinfit|nlinfit|integrate)\b", p)]


def main():
    repo, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    seen = set()
    for folder, _, files in os.walk(os.path.join(repo, "tests")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8", errors="surrogateescape") as f:
                source = f.read()
            for program in programs(source):
                if program in seen:
                    continue
                seen.add(program)
                with open(os.path.join(out, f"{len(seen):05d}.txt"), "w", encoding="utf-8",
                          errors="surrogateescape", newline="") as f:
                    f.write(program)
    print(f"{len(seen)} programs")


if __name__ == "__main__":
    main()
