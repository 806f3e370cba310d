#!/usr/bin/python3
"""The nonlinear systems of nle_bench.cpp solved by scipy.optimize.fsolve
(MINPACK's hybrd, forward-difference Jacobian, default tolerances), from the
same start points and judged by the same rules: the residuals at the answer
and the known roots, never fsolve's own verdict alone.

Prints one row per problem: status, iterations (fsolve reports none: -1),
evaluations of the system (every call, the shape check included), and
microseconds per solve (median of three timed batches). --tsv prints the rows
tab-separated for nle_compare.sh.

--budget-like-ours gives fsolve the evaluation budget our default chain has
instead of its own default: three methods of 150 iterations each, an
iteration costing a forward-difference Jacobian and a trial point (n + 1
evaluations). It is the run a claim "ours solves more" is measured against;
it is not timed.
"""
import math
import sys
import timeit

import numpy as np
from scipy.optimize import fsolve

RESIDUAL_TOL = 1e-6
COARSE_RESIDUAL_TOL = 1e-4
# Our chain: three methods, each with the default iteration limit.
OUR_CHAIN_ITERATIONS = 3 * 150


def rosenbrock(x):
    return [10 * (x[1] - x[0] * x[0]), 1 - x[0]]


def powell_badly_scaled(x):
    return [1e4 * x[0] * x[1] - 1, math.exp(-x[0]) + math.exp(-x[1]) - 1.0001]


def freudenstein_roth(x):
    return [-13 + x[0] + ((5 - x[1]) * x[1] - 2) * x[1],
            -29 + x[0] + ((x[1] + 1) * x[1] - 14) * x[1]]


def broyden_tridiagonal(x):
    n = len(x)
    f = [0.0] * n
    for i in range(n):
        left = x[i - 1] if i > 0 else 0.0
        right = x[i + 1] if i + 1 < n else 0.0
        f[i] = (3 - 2 * x[i]) * x[i] - left - 2 * right + 1
    return f


R = 10
R5 = 0.193
R6 = 0.002597 / math.sqrt(40.0)
R7 = 0.003448 / math.sqrt(40.0)
R8 = 0.00001799 / 40
R9 = 0.0002155 / math.sqrt(40.0)
R10 = 0.00003846 / 40


def chemical_equilibrium(x):
    x1, x2, x3, x4, x5 = x
    return [x1 * x2 + x1 - 3 * x5,
            2 * x1 * x2 + x1 + x2 * x3 * x3 + R8 * x2 - R * x5 + 2 * R10 * x2 * x2
            + R7 * x2 * x3 + R9 * x2 * x4,
            2 * x2 * x3 * x3 + 2 * R5 * x3 * x3 - 8 * x5 + R6 * x3 + R7 * x2 * x3,
            R9 * x2 * x4 + 2 * x4 * x4 - 4 * R * x5,
            x1 * x2 + x1 + R10 * x2 * x2 + x2 * x3 * x3 + R8 * x2 + R5 * x3 * x3 + x4 * x4 - 1
            + R6 * x3 + R7 * x2 * x3 + R9 * x2 * x4]


POWELL_A = 1.0981593296997543e-05
POWELL_B = 9.106146739867048
CHEMICAL_ROOT = [0.003114102265984966, 34.59792453029006, 0.06504177869743803,
                 0.8593780505779406, 0.03695185914804602]

# name, function, start point, known roots (see nle_bench.cpp for sources)
PROBLEMS = [
    ("rosenbrock", rosenbrock, [-1.2, 1.0], [[1.0, 1.0]]),
    ("powell-badly-scaled", powell_badly_scaled, [0.0, 1.0],
     [[POWELL_A, POWELL_B], [POWELL_B, POWELL_A]]),
    ("freudenstein-roth", freudenstein_roth, [0.5, -2.0], [[5.0, 4.0]]),
    ("broyden-tridiagonal-10", broyden_tridiagonal, [-1.0] * 10,
     [[-0.5707221320112248, -0.6818069499842752, -0.7022100760176601, -0.7055106298950804,
       -0.7049061557287436, -0.7014966070298512, -0.6918893223547983, -0.6657965144058536,
       -0.5960351090263657, -0.4164122575286934]]),
    ("chemical-equilibrium-x0=1", chemical_equilibrium, [1.0] * 5, [CHEMICAL_ROOT]),
    ("chemical-equilibrium-x0=10", chemical_equilibrium, [10.0] * 5, [CHEMICAL_ROOT]),
]


def classify(func, roots, reported_solved, x):
    if not all(math.isfinite(v) for v in x):
        return "no" if not reported_solved else "WRONG"
    worst = max(abs(v) for v in func(x))
    known = any(all(abs(a - b) <= 1e-6 * abs(b) + 1e-9 for a, b in zip(x, root))
                for root in roots)
    if not reported_solved:
        return "no(root-missed)" if worst <= RESIDUAL_TOL else "no"
    if not worst <= COARSE_RESIDUAL_TOL:
        return "WRONG"
    if not worst <= RESIDUAL_TOL:
        return "coarse"
    return "yes" if known else "other-root"


def solve_once(func, start, maxfev=0):
    calls = [0]

    def counted(x):
        calls[0] += 1
        return func(x)

    try:
        x, _info, ier, _msg = fsolve(counted, np.array(start, dtype=float), full_output=True,
                                     maxfev=maxfev)
    except (ArithmeticError, ValueError):
        # An overflow inside the system ends the solve as a failure, as an
        # evaluation error ends ours.
        return None, False, calls[0]
    return [float(v) for v in x], ier == 1, calls[0]


def micros_per_solve(func, start):
    x0 = np.array(start, dtype=float)
    timer = timeit.Timer(lambda: fsolve(func, x0, full_output=True))
    number, _ = timer.autorange()
    runs = sorted(timer.repeat(repeat=3, number=number))
    return runs[1] / number * 1e6


def main():
    tsv = "--tsv" in sys.argv[1:]
    budget = "--budget-like-ours" in sys.argv[1:]
    if not tsv:
        print(f"{'problem':28} {'method':15} {'status':16} {'iters':>6} {'nfev':>6} {'us/solve':>10}")
    solved = 0
    notes = []
    for name, func, start, roots in PROBLEMS:
        maxfev = OUR_CHAIN_ITERATIONS * (len(start) + 1) if budget else 0
        x, reported, calls = solve_once(func, start, maxfev)
        status = classify(func, roots, reported, x) if x is not None else "no(error)"
        if status == "yes":
            solved += 1
        if reported and status != "yes":
            notes.append(f"{name} fsolve: {status} at ({', '.join(f'{v:.10g}' for v in x)})")
        us = micros_per_solve(func, start) if x is not None and not budget else math.nan
        if tsv:
            print(f"{name}\tfsolve\t{status}\t-1\t{calls}\t{us:.3f}")
        else:
            print(f"{name:28} {'fsolve':15} {status:16} {-1:6d} {calls:6d} {us:10.2f}")
    if not tsv:
        print(f"\nsolved (of {len(PROBLEMS)}): fsolve {solved}")
        for note in notes:
            print(note)


if __name__ == "__main__":
    main()
