#!/usr/bin/env python3
"""Names every function of the program longer than a limit.

A long solver loop grows by accretion: each mended fault lands inside it
until nobody can read it as its algorithm. The check reads the program's
C++ sources (language/, engines/, logging/, server/), finds each function
body at namespace or class scope (lambdas inside a function count with
it) and prints "file:line: Name is N lines (limit L)" for each one over
the limit; the exit status is 1 when there is one. A function's length is
its physical lines from the line of its opening brace to the line of its
closing brace.

The evaluator's opcode dispatch loop is exempt: one switch over the opcode
table reads best whole, and splitting it would cost a call per operation.
"""

import argparse
import os
import re
import sys

ROOTS = ("language", "engines", "logging", "server")
LIMIT = 150
# (file, function) pairs allowed past the limit, each with its reason above.
EXEMPT = {
    ("language/expression/MathParserEvaluate.cpp", "Run"),
}

SCOPE_WORDS = re.compile(r"\b(namespace|class|struct|union|enum)\b")
FUNCTION_TAIL = re.compile(
    r"\)\s*(?:const\b|override\b|final\b|noexcept\b(?:\s*\([^)]*\))?|mutable\b|&&|&|\s)*"
    r"(?:->\s*[\w:<>,\s\*&]+)?$")


def strip(text):
    """The text with comments, string and character literals blanked, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            close = text.find(")" + delimiter + '"', open_paren)
            j = n if close < 0 else close + len(delimiter) + 2
            out.append('""' + "".join(ch if ch == "\n" else " " for ch in text[i + 2:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # A digit separator (1'000'000), not a character literal.
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # Preprocessor lines (with continuations) are neither scope nor body.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def function_name(head):
    """The name before the parameter list of a function head, or None."""
    head = re.sub(r"template\s*<[^{;]*?>\s*", "", head)
    depth = 0
    for index, ch in enumerate(head):
        if ch == "(" and depth == 0:
            before = head[:index].rstrip()
            match = re.search(r"(operator\s*\S+|~?[A-Za-z_]\w*)$", before)
            return match.group(1) if match else None
        if ch == "<":
            depth += 1
        elif ch == ">" and depth > 0:
            depth -= 1
    return None


def is_function_head(head):
    head = head.strip()
    if "(" not in head or head.endswith("="):
        return False
    if SCOPE_WORDS.match(head) or re.match(r"extern\s*\"", head):
        return False
    if FUNCTION_TAIL.search(head):
        return True
    # A constructor whose member initialiser list ends in a braced one.
    return re.search(r"\)\s*:\s*[\w:]+\s*[({]", head) is not None


def functions(text):
    """(line of the opening brace, name, lines) for each function body in one source."""
    code = strip(text)
    found = []
    # Each open brace: 'scope' (namespace, class, ...) or 'body' or 'inner'.
    stack = []
    head_start = 0
    line = 1
    body_open = None
    for i, ch in enumerate(code):
        if ch == "\n":
            line += 1
            continue
        if ch not in "{};":
            continue
        in_body = any(kind == "body" for kind, _, _ in stack)
        if ch == ";":
            if not in_body:
                head_start = i + 1
            continue
        if ch == "{":
            if in_body:
                stack.append(("inner", line, None))
                continue
            head = code[head_start:i]
            if is_function_head(head):
                stack.append(("body", line, function_name(head)))
                body_open = line
            else:
                stack.append(("scope", line, None))
            head_start = i + 1
            continue
        # ch == "}"
        if not stack:
            head_start = i + 1
            continue
        kind, opened, name = stack.pop()
        if kind == "body":
            found.append((body_open, name or "?", line - opened + 1))
        if not any(k == "body" for k, _, _ in stack):
            head_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("repo", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--limit", type=int, default=LIMIT)
    parser.add_argument("--top", type=int, default=0, help="print the N longest functions and exit 0")
    args = parser.parse_args()
    rows = []
    for root in ROOTS:
        for directory, _, files in os.walk(os.path.join(args.repo, root)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".hpp", ".cc", ".inc")):
                    continue
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, args.repo).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line, function, length in functions(f.read()):
                        rows.append((length, rel, line, function))
    rows.sort(reverse=True)
    if args.top:
        for length, rel, line, function in rows[:args.top]:
            print(f"{length:5d}  {rel}:{line}: {function}")
        return 0
    failures = [r for r in rows if r[0] > args.limit and (r[1], r[3]) not in EXEMPT]
    for length, rel, line, function in failures:
        print(f"{rel}:{line}: {function} is {length} lines (limit {args.limit})")
    if failures:
        print(f"check_function_length: {len(failures)} function(s) over {args.limit} lines", file=sys.stderr)
        return 1
    print(f"check_function_length: {len(rows)} functions, none over {args.limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
