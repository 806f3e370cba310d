#!/usr/bin/env python3
"""Checks that includes between folders of the tree point one way.

A folder is the directory of a source file under language/, engines/,
logging/ or server/. The layers, from the top: the server's root, then
server/admin (the admin page, made of the folders below it), then the
other sub-folders of server/, then server/common, then the engines, then
engines/kernels, then language; logging stands alone (only the server may
use it). An include from a lower layer into a higher one fails, and so
does any include on a cycle between folders. Folders of one sibling set
(the engine families, the three equation engines, the server's sub-folders
between server/common and server/admin) stand side by side and include
nothing of each other: what two of them share lives below them. Test code
stays with the tests: nothing outside tests/ includes a header from
tests/, and the program includes nothing from the code that only tests,
benchmarks and tools use (support/, bench/, tools/, fuzz/). Of our own
code the kernels include, beside each other, only the headers
KERNEL_OUTSIDE_HEADERS names. Each offending
include is printed as "file:line: includes header (reason)"; the exit
status is 1 when there is one.
"""

import os
import re
import sys
from collections import defaultdict

ROOTS = ("language", "engines", "logging", "server")
# Code around the program: the tests' own, and what tests, benchmarks and
# tools share or are.
AROUND = ("tests", "support", "bench", "tools", "fuzz")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Folders side by side: an include from one member (or a folder below it)
# into another member (or a folder below it) fails.
SIBLING_SETS = (
    ("engines/equations", "engines/regression", "engines/optimisation"),
    ("engines/equations/leq", "engines/equations/nle", "engines/equations/deq"),
    ("server/console", "server/diagnostics", "server/http", "server/solve"),
)

# The kernels sit below every engine and hold dense numerics only; of the
# language library they take the memory advice for large buffers and the
# out-of-memory text, nothing that parses, evaluates or writes reports.
KERNELS = "engines/kernels"
KERNEL_OUTSIDE_HEADERS = (
    "language/report/OutOfMemoryMessage.h",
    "language/text/LargeBuffer.h",
)

def layer(folder):
    """Rank of a folder, higher is further up; logging has its own."""
    top = folder.split("/")[0]
    if top == "server":
        if folder == "server":
            return 5
        if folder == "server/admin" or folder.startswith("server/admin/"):
            return 4.5
        return 3 if folder == "server/common" or folder.startswith("server/common/") else 4
    if top == "engines":
        return 1 if folder == "engines/kernels" or folder.startswith("engines/kernels/") else 2
    if top == "language":
        return 0
    return None  # logging


def upward(source, target):
    """Why an include from folder `source` into folder `target` runs against the layers."""
    s_top, t_top = source.split("/")[0], target.split("/")[0]
    if t_top == "logging" and s_top not in ("logging", "server"):
        return "logging is used by the server alone"
    if s_top == "logging" and t_top != "logging":
        return "logging depends on nothing of ours"
    s, t = layer(source), layer(target)
    if s is not None and t is not None and t > s:
        return "upward"
    return None


def outside_kernels(source, included):
    """Why an include from folder `source` of the header `included` takes more than the kernels may."""
    inside = lambda folder: folder == KERNELS or folder.startswith(KERNELS + "/")
    if inside(source) and not inside(os.path.dirname(included)) and included not in KERNEL_OUTSIDE_HEADERS:
        return "the kernels include of ours only the memory advice and the out-of-memory text"
    return None


def member(folder, siblings):
    """The member of a sibling set that holds folder, or None."""
    for candidate in siblings:
        if folder == candidate or folder.startswith(candidate + "/"):
            return candidate
    return None


def across_siblings(source, target):
    """Why an include from folder `source` into folder `target` crosses a sibling set."""
    for siblings in SIBLING_SETS:
        s, t = member(source, siblings), member(target, siblings)
        if s is not None and t is not None and s != t:
            return f"{s} and {t} are siblings"
    return None


def collect(repo):
    """(file, line number, folder of the file, included path, its folder) for each include."""
    edges = []
    for root in ROOTS:
        for directory, _, files in os.walk(os.path.join(repo, root)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".inc")):
                    continue
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, repo).replace(os.sep, "/")
                folder = os.path.dirname(rel)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        match = INCLUDE.match(text)
                        if not match:
                            continue
                        included = match.group(1)
                        if included.split("/")[0] not in ROOTS:
                            continue
                        target = os.path.dirname(included)
                        if target and target != folder:
                            edges.append((rel, number, folder, included, target))
    return edges


def test_code_includes(repo):
    """Includes that take test code where it does not belong, as failure lines."""
    failures = []
    for root in ROOTS + AROUND[1:]:
        for directory, _, files in os.walk(os.path.join(repo, root)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".inc")):
                    continue
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, repo).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        match = INCLUDE.match(text)
                        if not match:
                            continue
                        included = match.group(1)
                        top = included.split("/")[0]
                        if top == "tests":
                            failures.append(f"{rel}:{number}: includes {included} (only tests include tests/)")
                        elif root in ROOTS and top in AROUND:
                            failures.append(
                                f"{rel}:{number}: includes {included} (the program includes no test, benchmark or tool code)")
    return failures


def cycles(edges):
    """The folders on a cycle, each mapped to its strongly connected component."""
    graph = defaultdict(set)
    for _, _, source, _, target in edges:
        graph[source].add(target)
    index, low, on_stack, stack, component = {}, {}, set(), [], {}
    counter = [0]

    def connect(v):
        # Tarjan's algorithm, iterative: deep folder chains must not hit the
        # recursion limit.
        work = [(v, iter(sorted(graph[v])))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    members.append(w)
                    if w == node:
                        break
                if len(members) > 1:
                    for m in members:
                        component[m] = node

    for v in sorted(list(graph)):
        if v not in index:
            connect(v)
    return component


def main():
    repo = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    edges = collect(repo)
    component = cycles(edges)
    failures = []
    for rel, number, source, included, target in edges:
        reason = upward(source, target) or outside_kernels(source, included) or across_siblings(source, target)
        if reason is None and source in component and component.get(target) == component[source]:
            reason = "on a cycle between folders"
        if reason is not None:
            failures.append(f"{rel}:{number}: includes {included} ({reason})")
    failures += test_code_includes(repo)
    for line in failures:
        print(line)
    if failures:
        print(f"check_includes: {len(failures)} include(s) against the folder layering", file=sys.stderr)
        return 1
    print(f"check_includes: {len(edges)} includes between folders, none against the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main())
