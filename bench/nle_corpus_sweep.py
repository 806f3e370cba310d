#!/usr/bin/env python3
"""The systems of the report corpus through the chain and through each
method forced, before and after a change to a stopping or acceptance rule.

  nle_corpus_sweep.py make <corpus folder> <variants folder>
      copies every system program of the corpus (two or more f(...) lines,
      no method hint of its own) as it is and with each of the hints
      NLE_SOLUTION_METHOD_INDEX = 0, 1, 2 and 3;
  nle_corpus_sweep.py compare <before folder> <after folder>
      reads two report_dump runs over the variants folder and prints, per
      method, how many were solved before and after, the solves lost and
      gained, the answers whose roots moved (by more than 1e-6 of their
      size), the answers that gained a Warning, and the extra iterations
      taken where both runs solved; then every program that changed.

Usage with the Release tree:
  python3 bench/nle_corpus_sweep.py make /tmp/corpus /tmp/variants
  build/release/tools/report_dump /tmp/variants /tmp/before   (old build)
  build/release/tools/report_dump /tmp/variants /tmp/after    (new build)
  python3 bench/nle_corpus_sweep.py compare /tmp/before /tmp/after
"""
import json
import os
import re
import sys

HINT = "#@NLE_SOLUTION_METHOD_INDEX"
ITERATIONS = re.compile(r"(\d+) iterations in this attempt")


def make(corpus, variants):
    os.makedirs(variants, exist_ok=True)
    count = 0
    for name in sorted(os.listdir(corpus)):
        with open(os.path.join(corpus, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        equations = re.findall(r"^\s*f\(", text, re.M)
        if len(equations) < 2 or HINT.lower() in text.lower():
            continue
        stem = os.path.splitext(name)[0]
        for method, prefix in (("chain", ""), ("0", HINT + " = 0\n"), ("1", HINT + " = 1\n"),
                               ("2", HINT + " = 2\n"), ("3", HINT + " = 3\n")):
            with open(os.path.join(variants, stem + "-" + method + ".txt"), "w",
                      encoding="utf-8") as out:
                out.write(prefix + text)
            count += 1
    print(count, "programs written to", variants)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        _, _, body = f.read().partition("\n")
    try:
        report = json.loads(body)
    except ValueError:
        return None
    if report.get("ProgType") != "NLES":
        return None
    solved = report.get("ErrorsCount", 1) == 0 and "calc_roots_summary" in report
    roots = {row["var"]: row["val"] for row in report.get("calc_roots_summary", [])}
    iterations = None
    for message in report.get("Messages", []):
        found = ITERATIONS.search(message)
        if found:
            iterations = int(found.group(1))
    return {"solved": solved, "roots": roots, "warnings": report.get("WarningsCount", 0),
            "iterations": iterations}


def moved(before, after):
    for name, value in before.items():
        other = after.get(name)
        if other is None or abs(other - value) > 1e-6 * max(abs(value), abs(other), 1e-300):
            return True
    return False


def compare(before_dir, after_dir):
    rows = {}
    changes = []
    for name in sorted(os.listdir(before_dir)):
        b = read(os.path.join(before_dir, name))
        a = read(os.path.join(after_dir, name)) if os.path.exists(
            os.path.join(after_dir, name)) else None
        if b is None or a is None:
            continue
        method = os.path.splitext(name)[0].rsplit("-", 1)[-1]
        r = rows.setdefault(method, {"programs": 0, "solved before": 0, "solved after": 0,
                                     "lost": 0, "gained": 0, "roots moved": 0, "new warning": 0,
                                     "extra iterations": 0})
        r["programs"] += 1
        r["solved before"] += b["solved"]
        r["solved after"] += a["solved"]
        notes = []
        if b["solved"] and not a["solved"]:
            r["lost"] += 1
            notes.append("lost")
        if a["solved"] and not b["solved"]:
            r["gained"] += 1
            notes.append("gained")
        if b["solved"] and a["solved"]:
            if moved(b["roots"], a["roots"]):
                r["roots moved"] += 1
                notes.append("roots moved")
            if b["iterations"] is not None and a["iterations"] is not None:
                extra = a["iterations"] - b["iterations"]
                r["extra iterations"] += extra
                if extra:
                    notes.append("iterations %d -> %d" % (b["iterations"], a["iterations"]))
        if a["warnings"] > b["warnings"]:
            r["new warning"] += 1
            notes.append("warning")
        if notes:
            changes.append((name, ", ".join(notes), b, a))
    keys = ["programs", "solved before", "solved after", "lost", "gained", "roots moved",
            "new warning", "extra iterations"]
    print("%-7s" % "method" + "".join(" %16s" % k for k in keys))
    for method in sorted(rows):
        print("%-7s" % method + "".join(" %16d" % rows[method][k] for k in keys))
    for name, notes, b, a in changes:
        print("\n%s: %s" % (name, notes))
        for var in sorted(set(b["roots"]) | set(a["roots"])):
            print("  %-10s %-24s %-24s" % (var, b["roots"].get(var), a["roots"].get(var)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3])
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
