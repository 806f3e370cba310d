#!/usr/bin/python3
"""The problems of nlp_bench.cpp solved by scipy.optimize.minimize with SLSQP
and with trust-constr (finite-difference gradients, BFGS Hessian for
trust-constr) on numpy models, from the same starts, and judged by the same
rule: the objective at the returned point within 1e-6 max(1, |f*|) of the
published optimum, every constraint and bound met to 1e-6, and scipy's own
success flag ("yes"; "WRONG" when scipy reports success without that; "no"
when it reports failure).

Prints one row per problem and method: status, f at the returned point, the
function evaluations and the microseconds per solve (median of three timed
batches). --tsv prints the rows tab-separated for nlp_compare.sh.
"""
import math
import sys
import timeit
import warnings

import numpy as np
from scipy.optimize import BFGS, NonlinearConstraint, minimize

TOL = 1e-6
INF = math.inf

T = np.arange(10.0)
DECAY = np.array([5.03, 3.3316, 2.261645, 1.495971, 1.029483, 0.651676, 0.46359, 0.30905,
                  0.188811, 0.148619])
X = np.arange(1.0, 7.0)
LINE = np.array([3.1, 4.8, 7.15, 8.95, 11.1, 12.9])


def line_sse(q):
    return float(np.sum((LINE - q[0] * X - q[1]) ** 2))


def hs104_f(x):
    return (0.4 * x[0] ** 0.67 * x[6] ** -0.67 + 0.4 * x[1] ** 0.67 * x[7] ** -0.67 + 10 - x[0]
            - x[1])


# name, f, equalities h(x) = 0, inequalities g(x) >= 0, lower, upper, start, f*
PROBLEMS = [
    ("HS006", lambda x: (1 - x[0]) ** 2, lambda x: [10 * (x[1] - x[0] ** 2)], None,
     [-INF] * 2, [INF] * 2, [-1.2, 1], 0.0),
    ("HS021", lambda x: 0.01 * x[0] ** 2 + x[1] ** 2 - 100, None,
     lambda x: [10 * x[0] - x[1] - 10], [2, -50], [50, 50], [2, -1], -99.96),
    ("HS028", lambda x: (x[0] + x[1]) ** 2 + (x[1] + x[2]) ** 2,
     lambda x: [x[0] + 2 * x[1] + 3 * x[2] - 1], None, [-INF] * 3, [INF] * 3, [-4, 1, 1], 0.0),
    ("HS035", lambda x: 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] ** 2 + 2 * x[1] ** 2
     + x[2] ** 2 + 2 * x[0] * x[1] + 2 * x[0] * x[2], None,
     lambda x: [3 - x[0] - x[1] - 2 * x[2]], [0] * 3, [INF] * 3, [0.5] * 3, 1 / 9),
    ("HS038", lambda x: 100 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2
     + 90 * (x[3] - x[2] ** 2) ** 2 + (1 - x[2]) ** 2
     + 10.1 * ((x[1] - 1) ** 2 + (x[3] - 1) ** 2) + 19.8 * (x[1] - 1) * (x[3] - 1), None, None,
     [-10] * 4, [10] * 4, [-3, -1, -3, -1], 0.0),
    ("HS043", lambda x: x[0] ** 2 + x[1] ** 2 + 2 * x[2] ** 2 + x[3] ** 2 - 5 * x[0] - 5 * x[1]
     - 21 * x[2] + 7 * x[3], None,
     lambda x: [8 - x[0] ** 2 - x[1] ** 2 - x[2] ** 2 - x[3] ** 2 - x[0] + x[1] - x[2] + x[3],
                10 - x[0] ** 2 - 2 * x[1] ** 2 - x[2] ** 2 - 2 * x[3] ** 2 + x[0] + x[3],
                5 - 2 * x[0] ** 2 - x[1] ** 2 - x[2] ** 2 - 2 * x[0] + x[1] + x[3]],
     [-INF] * 4, [INF] * 4, [0] * 4, -44.0),
    ("HS048", lambda x: (x[0] - 1) ** 2 + (x[1] - x[2]) ** 2 + (x[3] - x[4]) ** 2,
     lambda x: [x[0] + x[1] + x[2] + x[3] + x[4] - 5, x[2] - 2 * (x[3] + x[4]) + 3], None,
     [-INF] * 5, [INF] * 5, [3, 5, -3, 2, -2], 0.0),
    ("HS060", lambda x: (x[0] - 1) ** 2 + (x[0] - x[1]) ** 2 + (x[1] - x[2]) ** 4,
     lambda x: [x[0] * (1 + x[1] ** 2) + x[2] ** 4 - 4 - 3 * math.sqrt(2)], None,
     [-10] * 3, [10] * 3, [2, 2, 2], 0.0325682002513),
    ("HS065", lambda x: (x[0] - x[1]) ** 2 + (x[0] + x[1] - 10) ** 2 / 9 + (x[2] - 5) ** 2, None,
     lambda x: [48 - x[0] ** 2 - x[1] ** 2 - x[2] ** 2], [-4.5, -4.5, -5], [4.5, 4.5, 5],
     [-4.5, 4.5, 0], 0.9535288567),
    ("HS071", lambda x: x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2],
     lambda x: [x[0] ** 2 + x[1] ** 2 + x[2] ** 2 + x[3] ** 2 - 40],
     lambda x: [x[0] * x[1] * x[2] * x[3] - 25], [1] * 4, [5] * 4, [1, 5, 5, 1], 17.0140172892),
    ("HS076", lambda x: x[0] ** 2 + 0.5 * x[1] ** 2 + x[2] ** 2 + 0.5 * x[3] ** 2 - x[0] * x[2]
     + x[2] * x[3] - x[0] - 3 * x[1] + x[2] - x[3], None,
     lambda x: [5 - x[0] - 2 * x[1] - x[2] - x[3], 4 - 3 * x[0] - x[1] - 2 * x[2] + x[3],
                x[1] + 4 * x[2] - 1.5], [0] * 4, [INF] * 4, [0.5] * 4, -4.68181818182),
    ("HS080", lambda x: math.exp(x[0] * x[1] * x[2] * x[3] * x[4]),
     lambda x: [x[0] ** 2 + x[1] ** 2 + x[2] ** 2 + x[3] ** 2 + x[4] ** 2 - 10,
                x[1] * x[2] - 5 * x[3] * x[4], x[0] ** 3 + x[1] ** 3 + 1], None,
     [-2.3, -2.3, -3.2, -3.2, -3.2], [2.3, 2.3, 3.2, 3.2, 3.2], [-2, 2, 2, -1, -1],
     0.0539498477624),
    ("HS100", lambda x: (x[0] - 10) ** 2 + 5 * (x[1] - 12) ** 2 + x[2] ** 4 + 3 * (x[3] - 11) ** 2
     + 10 * x[4] ** 6 + 7 * x[5] ** 2 + x[6] ** 4 - 4 * x[5] * x[6] - 10 * x[5] - 8 * x[6], None,
     lambda x: [127 - 2 * x[0] ** 2 - 3 * x[1] ** 4 - x[2] - 4 * x[3] ** 2 - 5 * x[4],
                282 - 7 * x[0] - 3 * x[1] - 10 * x[2] ** 2 - x[3] + x[4],
                196 - 23 * x[0] - x[1] ** 2 - 6 * x[5] ** 2 + 8 * x[6],
                -4 * x[0] ** 2 - x[1] ** 2 + 3 * x[0] * x[1] - 2 * x[2] ** 2 - 5 * x[5]
                + 11 * x[6]], [-INF] * 7, [INF] * 7, [1, 2, 0, 4, 0, 1, 1], 680.630057374),
    ("HS104", hs104_f, None,
     lambda x: [1 - 0.0588 * x[4] * x[6] - 0.1 * x[0],
                1 - 0.0588 * x[5] * x[7] - 0.1 * x[0] - 0.1 * x[1],
                1 - 4 * x[2] / x[4] - 2 * x[2] ** -0.71 / x[4] - 0.0588 * x[2] ** -1.3 * x[6],
                1 - 4 * x[3] / x[5] - 2 * x[3] ** -0.71 / x[5] - 0.0588 * x[3] ** -1.3 * x[7],
                hs104_f(x) - 0.1, 4.2 - hs104_f(x)],
     [0.1] * 8, [10] * 8, [6, 3, 0.4, 0.2, 6, 6, 1, 0.5], 3.9511634396),
    ("HS113", lambda x: x[0] ** 2 + x[1] ** 2 + x[0] * x[1] - 14 * x[0] - 16 * x[1]
     + (x[2] - 10) ** 2 + 4 * (x[3] - 5) ** 2 + (x[4] - 3) ** 2 + 2 * (x[5] - 1) ** 2
     + 5 * x[6] ** 2 + 7 * (x[7] - 11) ** 2 + 2 * (x[8] - 10) ** 2 + (x[9] - 7) ** 2 + 45, None,
     lambda x: [105 - 4 * x[0] - 5 * x[1] + 3 * x[6] - 9 * x[7],
                -10 * x[0] + 8 * x[1] + 17 * x[6] - 2 * x[7],
                8 * x[0] - 2 * x[1] - 5 * x[8] + 2 * x[9] + 12,
                -3 * (x[0] - 2) ** 2 - 4 * (x[1] - 3) ** 2 - 2 * x[2] ** 2 + 7 * x[3] + 120,
                -5 * x[0] ** 2 - 8 * x[1] - (x[2] - 6) ** 2 + 2 * x[3] + 40,
                -0.5 * (x[0] - 8) ** 2 - 2 * (x[1] - 4) ** 2 - 3 * x[4] ** 2 + x[5] + 30,
                -x[0] ** 2 - 2 * (x[1] - 2) ** 2 + 2 * x[0] * x[1] - 14 * x[4] + 6 * x[5],
                3 * x[0] - 6 * x[1] - 12 * (x[8] - 8) ** 2 + 7 * x[9]],
     [-INF] * 10, [INF] * 10, [2, 3, 5, 5, 1, 2, 7, 3, 6, 10], 24.3062090681),
    ("POLE-X+4/X", lambda x: x[0] + 4 / x[0], None, None, [0], [10], [0], 4.0),
    ("POLE-LN", lambda x: (math.log(x[0]) - 1) ** 2 + (x[1] - 2) ** 2, None, None, [0, -5],
     [10, 5], [0, 0], 0.0),
    ("FIT-DECAY", lambda q: float(np.sum((DECAY - q[0] * np.exp(-q[1] * T)) ** 2)), None,
     lambda q: [q[1] - 0.1], [0, 0], [10, 5], [1, 1], 0.0026967954877379786),
    ("FIT-LINE-INEQ", line_sse, None, lambda q: [q[0] - 2.5], [-10, -10], [10, 10], [1, 0], 4.62),
    ("FIT-LINE-EQ", line_sse, lambda q: [q[0] + q[1] - 4], None, [-10, -10], [10, 10], [1, 0],
     1.9218636363636363),
]


def safe(fn):
    """A model value that cannot be computed is infinite, as a pole is."""
    def wrapped(x):
        try:
            return fn(x)
        except (ZeroDivisionError, ValueError, OverflowError):
            return math.inf
    return wrapped


def judge(problem, x, success):
    name, f, eqs, ineqs, lower, upper, start, fstar = problem
    try:
        value = f(x)
        met = abs(value - fstar) <= TOL * max(1.0, abs(fstar))
        if eqs is not None:
            met = met and all(abs(h) <= TOL for h in eqs(x))
        if ineqs is not None:
            met = met and all(g >= -TOL for g in ineqs(x))
        met = met and all(lo - TOL <= v <= hi + TOL for v, lo, hi in zip(x, lower, upper))
    except (ZeroDivisionError, ValueError, OverflowError):
        value, met = math.nan, False
    if not success:
        return "no", value
    return ("yes" if met else "WRONG"), value


def solve(problem, method):
    name, f, eqs, ineqs, lower, upper, start, fstar = problem
    bounds = [(None if math.isinf(lo) else lo, None if math.isinf(hi) else hi)
              for lo, hi in zip(lower, upper)]
    if all(b == (None, None) for b in bounds):
        bounds = None
    objective = safe(f)
    if method == "SLSQP":
        constraints = []
        if eqs is not None:
            constraints.append({"type": "eq", "fun": lambda x: np.asarray(eqs(x), dtype=float)})
        if ineqs is not None:
            constraints.append({"type": "ineq", "fun": lambda x: np.asarray(ineqs(x), dtype=float)})
        return minimize(objective, np.asarray(start, dtype=float), method="SLSQP", bounds=bounds,
                        constraints=constraints, options={"ftol": 1e-10, "maxiter": 500})
    constraints = []
    if eqs is not None:
        constraints.append(NonlinearConstraint(lambda x: np.asarray(eqs(x), dtype=float), 0, 0,
                                               jac="2-point", hess=BFGS()))
    if ineqs is not None:
        constraints.append(NonlinearConstraint(lambda x: np.asarray(ineqs(x), dtype=float), 0,
                                               np.inf, jac="2-point", hess=BFGS()))
    return minimize(objective, np.asarray(start, dtype=float), method="trust-constr",
                    jac="2-point", hess=BFGS(), bounds=bounds, constraints=constraints,
                    options={"maxiter": 3000, "gtol": 1e-10, "xtol": 1e-12})


def run(problem, method):
    try:
        result = solve(problem, method)
        status, value = judge(problem, result.x, bool(result.success))
        nfev = int(result.nfev)
    except Exception:  # a start scipy cannot evaluate ends the run
        return "no", math.nan, -1, 0.0

    def once():
        try:
            solve(problem, method)
        except Exception:
            pass

    timer = timeit.Timer(once)
    loops, elapsed = timer.autorange()
    batches = sorted([elapsed] + timer.repeat(repeat=2, number=loops))
    return status, value, nfev, batches[1] / loops * 1e6


def main():
    tsv = "--tsv" in sys.argv
    warnings.simplefilter("ignore")
    np.seterr(all="ignore")
    if not tsv:
        print(f"{'problem':<14} {'method':<13} {'status':<6} {'f(x)':>16} {'nfev':>7} "
              f"{'us/solve':>12}")
    for problem in PROBLEMS:
        for method in ("SLSQP", "trust-constr"):
            status, value, nfev, micros = run(problem, method)
            if tsv:
                print(f"{problem[0]}\t{method}\t{status}\t{value:.12g}\t{nfev}\t{micros:.1f}")
            else:
                print(f"{problem[0]:<14} {method:<13} {status:<6} {value:16.10g} {nfev:7d} "
                      f"{micros:12.1f}")


if __name__ == "__main__":
    main()
