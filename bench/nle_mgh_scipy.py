#!/usr/bin/python3
"""The square systems of nle_mgh_bench.cpp (Moré, Garbow & Hillstrom 1981, as
MINPACK-1 tests its hybrid method) solved by scipy.optimize.root with the
methods "hybr" (MINPACK's hybrd) and "lm" (MINPACK's lmdif), default
options, from x0, 10·x0 and 100·x0 (a factor itself where x0 is zero).

Judged by the rules of nle_mgh_bench.cpp, on the residuals at the answer:
reported success with every |f_i| <= 1e-7 is "yes", up to 1e-4 "loose",
beyond that "WRONG"; a reported failure is "no".

--tsv prints one tab-separated row per system, start and method for
nle_mgh_compare.sh: problem, factor, method, status, largest residual,
evaluations.
"""
import math
import sys

import numpy as np
from scipy.optimize import root

TOL_F = 1e-7
RECOMPUTE_SLACK = 1e-12
LOOSE_RESIDUAL = 1e-4


def rosenbrock(x):
    return [1 - x[0], 10 * (x[1] - x[0] ** 2)]


def powell_singular(x):
    return [x[0] + 10 * x[1], math.sqrt(5) * (x[2] - x[3]), (x[1] - 2 * x[2]) ** 2,
            math.sqrt(10) * (x[0] - x[3]) ** 2]


def powell_badly_scaled(x):
    return [1e4 * x[0] * x[1] - 1, math.exp(-x[0]) + math.exp(-x[1]) - 1.0001]


def wood(x):
    t1 = x[1] - x[0] ** 2
    t2 = x[3] - x[2] ** 2
    return [-200 * x[0] * t1 - (1 - x[0]), 200 * t1 + 20.2 * (x[1] - 1) + 19.8 * (x[3] - 1),
            -180 * x[2] * t2 - (1 - x[2]), 180 * t2 + 20.2 * (x[3] - 1) + 19.8 * (x[1] - 1)]


def helical_valley(x):
    tpi = 8 * math.atan(1)
    th = 0.25 if x[1] >= 0 else -0.25
    if x[0] > 0:
        th = math.atan(x[1] / x[0]) / tpi
    if x[0] < 0:
        th = math.atan(x[1] / x[0]) / tpi + 0.5
    return [10 * (x[2] - 10 * th), 10 * (math.hypot(x[0], x[1]) - 1), x[2]]


def watson(x):
    n = len(x)
    f = [0.0] * n
    for i in range(1, 30):
        t = i / 29
        s1 = sum(j * t ** (j - 1) * x[j] for j in range(1, n))
        s2 = sum(t ** j * x[j] for j in range(n))
        r = s1 - s2 * s2 - 1
        for k in range(n):
            f[k] += t ** (k - 1) * (k - 2 * t * s2) * r
    u = x[1] - x[0] ** 2 - 1
    f[0] += x[0] * (1 - 2 * u)
    f[1] += u
    return f


def chebyquad(x):
    n = len(x)
    f = [0.0] * n
    for xj in x:
        y = 2 * xj - 1
        prev, cur = 1.0, y
        for k in range(n):
            f[k] += cur
            prev, cur = cur, 2 * y * cur - prev
    return [f[k] / n + (1 / ((k + 1) ** 2 - 1) if (k + 1) % 2 == 0 else 0) for k in range(n)]


def brown_almost_linear(x):
    n = len(x)
    s = sum(x)
    return [x[k] + s - (n + 1) for k in range(n - 1)] + [math.prod(x) - 1]


def discrete_boundary_value(x):
    n = len(x)
    h = 1 / (n + 1)
    f = []
    for k in range(n):
        left = x[k - 1] if k > 0 else 0.0
        right = x[k + 1] if k + 1 < n else 0.0
        f.append(2 * x[k] - left - right + h * h * (x[k] + (k + 1) * h + 1) ** 3 / 2)
    return f


def discrete_integral(x):
    n = len(x)
    h = 1 / (n + 1)
    t = [(j + 1) * h for j in range(n)]
    u = [(x[j] + t[j] + 1) ** 3 for j in range(n)]
    return [x[k] + h * ((1 - t[k]) * sum(t[j] * u[j] for j in range(k + 1))
                        + t[k] * sum((1 - t[j]) * u[j] for j in range(k + 1, n))) / 2
            for k in range(n)]


def trigonometric(x):
    n = len(x)
    cs = sum(math.cos(v) for v in x)
    return [n - cs + (k + 1) * (1 - math.cos(x[k])) - math.sin(x[k]) for k in range(n)]


def variably_dimensioned(x):
    s = sum((j + 1) * (x[j] - 1) for j in range(len(x)))
    w = s * (1 + 2 * s * s)
    return [x[k] - 1 + (k + 1) * w for k in range(len(x))]


def broyden_tridiagonal(x):
    n = len(x)
    return [(3 - 2 * x[k]) * x[k] - (x[k - 1] if k > 0 else 0) - 2 * (x[k + 1] if k + 1 < n else 0) + 1
            for k in range(n)]


def broyden_banded(x):
    n = len(x)
    f = []
    for k in range(n):
        v = x[k] * (2 + 5 * x[k] ** 2) + 1
        for j in range(max(0, k - 5), min(n, k + 2)):
            if j != k:
                v -= x[j] * (1 + x[j])
        f.append(v)
    return f


def boundary_start(n):
    h = 1 / (n + 1)
    return [(k + 1) * h * ((k + 1) * h - 1) for k in range(n)]


# MINPACK-1's own selection for its hybrid method: name, system, x0, and
# the number of starts (x0, then 10·x0, then 100·x0).
PROBLEMS = [
    ("rosenbrock", rosenbrock, [-1.2, 1.0], 3),
    ("powell-singular", powell_singular, [3.0, -1.0, 0.0, 1.0], 3),
    ("powell-badly-scaled", powell_badly_scaled, [0.0, 1.0], 2),
    ("wood", wood, [-3.0, -1.0, -3.0, -1.0], 3),
    ("helical-valley", helical_valley, [-1.0, 0.0, 0.0], 3),
    ("watson-6", watson, [0.0] * 6, 2),
    ("watson-9", watson, [0.0] * 9, 2),
    ("chebyquad-5", chebyquad, [j / 6 for j in range(1, 6)], 3),
    ("chebyquad-6", chebyquad, [j / 7 for j in range(1, 7)], 3),
    ("chebyquad-7", chebyquad, [j / 8 for j in range(1, 8)], 3),
    ("chebyquad-8", chebyquad, [j / 9 for j in range(1, 9)], 1),
    ("chebyquad-9", chebyquad, [j / 10 for j in range(1, 10)], 1),
    ("brown-almost-linear-10", brown_almost_linear, [0.5] * 10, 3),
    ("brown-almost-linear-30", brown_almost_linear, [0.5] * 30, 1),
    ("brown-almost-linear-40", brown_almost_linear, [0.5] * 40, 1),
    ("discrete-boundary-value-10", discrete_boundary_value, boundary_start(10), 3),
    ("discrete-integral-1", discrete_integral, boundary_start(1), 3),
    ("discrete-integral-10", discrete_integral, boundary_start(10), 3),
    ("trigonometric-10", trigonometric, [0.1] * 10, 3),
    ("variably-dimensioned-10", variably_dimensioned, [1 - j / 10 for j in range(1, 11)], 3),
    ("broyden-tridiagonal-10", broyden_tridiagonal, [-1.0] * 10, 3),
    ("broyden-banded-10", broyden_banded, [-1.0] * 10, 3),
]



def scaled_start(start, factor):
    if all(v == 0 for v in start):
        return [factor] * len(start)
    return [v * factor for v in start]


def solve(func, start, method):
    calls = [0]

    def counted(x):
        calls[0] += 1
        return func(list(x))

    try:
        sol = root(counted, np.array(start, dtype=float), method=method)
    except (ArithmeticError, ValueError):
        # An overflow inside the system ends the solve as a failure, as an
        # evaluation error ends ours.
        return "no", math.nan, calls[0]
    x = [float(v) for v in sol.x]
    try:
        values = func(x)
        worst = max(abs(v) for v in values) if all(math.isfinite(v) for v in values) else math.inf
    except (ArithmeticError, ValueError):
        worst = math.inf
    if not sol.success:
        return "no", worst, calls[0]
    if worst <= TOL_F + RECOMPUTE_SLACK:
        return "yes", worst, calls[0]
    return ("loose" if worst <= LOOSE_RESIDUAL else "WRONG"), worst, calls[0]


def main():
    tsv = "--tsv" in sys.argv[1:]
    for name, func, start, starts in PROBLEMS:
        for factor in (1, 10, 100)[:starts]:
            for method in ("hybr", "lm"):
                status, worst, calls = solve(func, scaled_start(start, factor), method)
                if tsv:
                    print(f"{name}\t{factor}\t{method}\t{status}\t{worst:.3g}\t{calls}")
                else:
                    print(f"{name:27} {factor:4} {method:5} {status:6} {worst:10.3g} {calls:6}")


if __name__ == "__main__":
    main()
