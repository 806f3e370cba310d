#!/usr/bin/python3
"""The 27 NIST StRD nonlinear least-squares problems of nlreg_bench.cpp fitted
by scipy.optimize.least_squares(method='lm') (MINPACK's lmdif, forward-
difference Jacobian, default tolerances) from the same two NIST starts, and
judged by the same rule: the log relative error of the worst parameter
against the certified values, never scipy's own verdict alone.

Prints one row per dataset and start: status ("yes" = scipy reports success
with LRE >= 4, "WRONG" = success with a lower LRE, "no" = scipy reports
failure), the worst LRE, the function evaluations and the microseconds per
fit (median of three timed batches). --tsv prints the rows tab-separated for
nlreg_compare.sh.

--budget-like-ours gives least_squares the evaluation budget our default
chain has instead of its own default (which is smaller): three fitters of
2000 iterations each, an iteration costing a forward-difference Jacobian and
a trial point (parameters + 1 evaluations). It is the run a claim "ours
solves more" is measured against; it is not timed.
"""
import math
import os
import re
import sys
import timeit

import numpy as np
from scipy.optimize import least_squares

SOLVED_LRE = 4.0
# Our chain: three fitters, each with the default iteration limit.
OUR_CHAIN_ITERATIONS = 3 * 2000
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "strd",
                    "nls")

# The models in numpy, in the order and with the difficulty of nlreg_bench.
# Nelson fits ln(y).
MODELS = [
    ("Misra1a", "lower", lambda b, x: b[0] * (1 - np.exp(-b[1] * x))),
    ("Chwirut2", "lower", lambda b, x: np.exp(-b[0] * x) / (b[1] + b[2] * x)),
    ("Chwirut1", "lower", lambda b, x: np.exp(-b[0] * x) / (b[1] + b[2] * x)),
    ("Lanczos3", "lower", lambda b, x: b[0] * np.exp(-b[1] * x) + b[2] * np.exp(-b[3] * x)
     + b[4] * np.exp(-b[5] * x)),
    ("Gauss1", "lower", lambda b, x: b[0] * np.exp(-b[1] * x)
     + b[2] * np.exp(-(x - b[3]) ** 2 / b[4] ** 2) + b[5] * np.exp(-(x - b[6]) ** 2 / b[7] ** 2)),
    ("Gauss2", "lower", lambda b, x: b[0] * np.exp(-b[1] * x)
     + b[2] * np.exp(-(x - b[3]) ** 2 / b[4] ** 2) + b[5] * np.exp(-(x - b[6]) ** 2 / b[7] ** 2)),
    ("DanWood", "lower", lambda b, x: b[0] * x ** b[1]),
    ("Misra1b", "lower", lambda b, x: b[0] * (1 - (1 + b[1] * x / 2) ** (-2))),
    ("Kirby2", "average", lambda b, x: (b[0] + b[1] * x + b[2] * x ** 2)
     / (1 + b[3] * x + b[4] * x ** 2)),
    ("Hahn1", "average", lambda b, x: (b[0] + b[1] * x + b[2] * x ** 2 + b[3] * x ** 3)
     / (1 + b[4] * x + b[5] * x ** 2 + b[6] * x ** 3)),
    ("Nelson", "average", lambda b, x: b[0] - b[1] * x[0] * np.exp(-b[2] * x[1])),
    ("MGH17", "average", lambda b, x: b[0] + b[1] * np.exp(-x * b[3]) + b[2] * np.exp(-x * b[4])),
    ("Lanczos1", "average", lambda b, x: b[0] * np.exp(-b[1] * x) + b[2] * np.exp(-b[3] * x)
     + b[4] * np.exp(-b[5] * x)),
    ("Lanczos2", "average", lambda b, x: b[0] * np.exp(-b[1] * x) + b[2] * np.exp(-b[3] * x)
     + b[4] * np.exp(-b[5] * x)),
    ("Gauss3", "average", lambda b, x: b[0] * np.exp(-b[1] * x)
     + b[2] * np.exp(-(x - b[3]) ** 2 / b[4] ** 2) + b[5] * np.exp(-(x - b[6]) ** 2 / b[7] ** 2)),
    ("Misra1c", "average", lambda b, x: b[0] * (1 - (1 + 2 * b[1] * x) ** (-0.5))),
    ("Misra1d", "average", lambda b, x: b[0] * b[1] * x * ((1 + b[1] * x) ** (-1))),
    ("Roszman1", "average", lambda b, x: b[0] - b[1] * x - np.arctan(b[2] / (x - b[3])) / math.pi),
    ("ENSO", "average", lambda b, x: b[0] + b[1] * np.cos(2 * math.pi * x / 12)
     + b[2] * np.sin(2 * math.pi * x / 12) + b[4] * np.cos(2 * math.pi * x / b[3])
     + b[5] * np.sin(2 * math.pi * x / b[3]) + b[7] * np.cos(2 * math.pi * x / b[6])
     + b[8] * np.sin(2 * math.pi * x / b[6])),
    ("MGH09", "higher", lambda b, x: b[0] * (x ** 2 + x * b[1]) / (x ** 2 + x * b[2] + b[3])),
    ("Thurber", "higher", lambda b, x: (b[0] + b[1] * x + b[2] * x ** 2 + b[3] * x ** 3)
     / (1 + b[4] * x + b[5] * x ** 2 + b[6] * x ** 3)),
    ("BoxBOD", "higher", lambda b, x: b[0] * (1 - np.exp(-b[1] * x))),
    ("Rat42", "higher", lambda b, x: b[0] / (1 + np.exp(b[1] - b[2] * x))),
    ("MGH10", "higher", lambda b, x: b[0] * np.exp(b[1] / (x + b[2]))),
    ("Eckerle4", "higher", lambda b, x: (b[0] / b[1]) * np.exp(-0.5 * ((x - b[2]) / b[1]) ** 2)),
    ("Rat43", "higher", lambda b, x: b[0] / ((1 + np.exp(b[1] - b[2] * x)) ** (1 / b[3]))),
    ("Bennett5", "higher", lambda b, x: b[0] * (b[1] + x) ** (-1 / b[2])),
]

PARAMETER = re.compile(r"^\s*b\d+\s*=\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$")


def load(name):
    """Starts 1 and 2, certified values, columns (y first) of one .dat file."""
    starts = ([], [])
    certified = []
    columns = None
    headers = 0
    with open(os.path.join(DATA, name + ".dat")) as f:
        for line in f:
            line = line.rstrip("\r\n")
            m = PARAMETER.match(line)
            if columns is None and m:
                starts[0].append(float(m.group(1)))
                starts[1].append(float(m.group(2)))
                certified.append(float(m.group(3)))
                continue
            if line.startswith("Data:"):
                headers += 1
                if headers == 2:
                    names = line[5:].split()
                    columns = [[] for _ in names]
                continue
            if columns is not None:
                try:
                    cells = [float(v) for v in line.split()]
                except ValueError:
                    continue
                if len(cells) == len(columns):
                    for c, v in zip(columns, cells):
                        c.append(v)
    return starts, certified, [np.array(c) for c in columns]


def lre(value, certified):
    if not math.isfinite(value):
        return 0.0
    error = abs(value - certified)
    if error == 0:
        return 17.0
    return max(0.0, -math.log10(error / abs(certified)))


def main():
    tsv = "--tsv" in sys.argv[1:]
    budget = "--budget-like-ours" in sys.argv[1:]
    if not tsv:
        print("%-10s %-8s %5s %-7s %6s %6s %12s" % ("dataset", "level", "start", "status", "LRE",
                                                   "nfev", "us/fit"))
    solved = 0
    for name, level, model in MODELS:
        starts, certified, columns = load(name)
        y = columns[0]
        x = columns[1] if len(columns) == 2 else np.vstack(columns[1:])
        if name == "Nelson":
            y = np.log(y)

        def residual(b, x=x, y=y, model=model):
            with np.errstate(all="ignore"):
                return model(b, x) - y

        for s in (0, 1):
            start = np.array(starts[s])

            max_nfev = OUR_CHAIN_ITERATIONS * (len(start) + 1) if budget else None

            def fit(start=start, residual=residual, max_nfev=max_nfev):
                try:
                    return least_squares(residual, start, method="lm", max_nfev=max_nfev)
                except Exception:  # a start scipy cannot evaluate
                    return None

            result = fit()
            worst = 0.0
            status = "no"
            nfev = -1
            if result is not None:
                nfev = result.nfev
                worst = min(lre(v, c) for v, c in zip(result.x, certified))
                if result.success:
                    status = "yes" if worst >= SOLVED_LRE else "WRONG"
            if status == "yes":
                solved += 1
            micros = 0.0
            if not budget:
                timer = timeit.Timer(fit)
                number, _ = timer.autorange()
                number = max(1, number // 4)
                micros = sorted(timer.repeat(repeat=3, number=number))[1] / number * 1e6
            fmt = "%s\t%s\t%d\t%s\t%.1f\t%d\t%.1f" if tsv else "%-10s %-8s %5d %-7s %6.1f %6d %12.1f"
            print(fmt % (name, level, s + 1, status, worst, nfev, micros))
    if not tsv:
        print("\nsolved with LRE >= %.0f (of %d fits): %d" % (SOLVED_LRE, 2 * len(MODELS), solved))


if __name__ == "__main__":
    main()
