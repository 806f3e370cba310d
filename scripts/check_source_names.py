#!/usr/bin/env python3
"""Checks that every source file of the program is named after its class.

A class has one header, `<Class>.h`; its source sits beside it as
`<Class>.cpp` or, where the class is large, as several `<Class><Concern>.cpp`
files (`MathCompiler.h` with `MathCompilerLexer.cpp`, `MathCompilerVerify.cpp`).
A source that defines `main` is a program of its own and is exempt. Each
source with no header to go with it is printed; the exit status is 1 when
there is one.
"""

import os
import re
import sys

ROOTS = ("language", "engines", "logging", "server")
MAIN = re.compile(r"^\s*int\s+main\s*\(", re.MULTILINE)


def orphans(repo):
    found = []
    for root in ROOTS:
        for directory, _, files in os.walk(os.path.join(repo, root)):
            headers = [name[:-2] for name in files if name.endswith(".h")]
            for name in sorted(files):
                if not name.endswith(".cpp"):
                    continue
                stem = name[:-4]
                if any(stem.startswith(header) for header in headers):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    if MAIN.search(f.read()):
                        continue
                found.append(os.path.relpath(path, repo).replace(os.sep, "/"))
    return found


def main():
    repo = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    found = orphans(repo)
    for path in found:
        print(f"{path}: no header names its class (<Class>.h beside <Class>[Concern].cpp)")
    if found:
        print(f"check_source_names: {len(found)} source(s) without their class's header", file=sys.stderr)
        return 1
    print("check_source_names: every source is named after its class")
    return 0


if __name__ == "__main__":
    sys.exit(main())
