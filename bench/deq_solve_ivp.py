#!/usr/bin/python3
"""The problems of deq_stiff_bench.cpp solved by scipy.integrate.solve_ivp:
LSODA and Radau for the stiff ones, RK45 for the orbit.

Tolerances match the engine's stiff and automatic methods: rtol 1e-6, atol
1e-12. No Jacobian is given: like the engine, scipy builds it by finite
differences. The error is judged against the same reference values by the
same rule (largest relative error per component, components below the
problem's floor judged against the floor).

Prints one row per problem and method: status, right-hand-side evaluations
(nfev; the finite-difference Jacobian's evaluations included, which LSODA
and Radau count in nfev), Jacobian builds, accepted steps, median
milliseconds per solve and the error. --tsv prints the rows tab-separated for
deq_compare.sh. --sweep prints the accuracy-against-work rows of
deq_stiff_bench --sweep instead: RK45, DOP853, Radau, BDF and LSODA at
tolerances 1e-4 to 1e-10 (the explicit two on the non-stiff problems only).
"""
import math
import sys
import time

from scipy.integrate import solve_ivp

RTOL = 1e-6
ATOL = 1e-12


def van_der_pol(t, y):
    return [y[1], 1000 * (1 - y[0] ** 2) * y[1] - y[0]]


def robertson(t, y):
    return [-0.04 * y[0] + 1e4 * y[1] * y[2],
            0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] ** 2,
            3e7 * y[1] ** 2]


def orbit(t, y):
    r3 = (y[0] ** 2 + y[1] ** 2) ** 1.5
    return [y[2], y[3], -y[0] / r3, -y[1] / r3]


E = 0.5
# The references are those of deq_stiff_bench.cpp (Radau IIA, analytic
# Jacobian, rtol 1e-11 and 1e-12 agreeing; the orbit in closed form), and so
# are the error floors: components below them are judged absolutely against
# the floor (Robertson: atol / rtol; the orbit: its unit length and speed).
PROBLEMS = [
    ("vanderpol-mu1000-3000", van_der_pol, (0, 3000), [2, 0],
     [-1.5106069367444, 0.00117838000073], 0, ("LSODA", "Radau")),
    ("robertson-1e5", robertson, (0, 1e5), [1, 0, 0],
     [0.0178659211420998, 7.2747514684365e-08, 0.982134006110385], 1e-6, ("LSODA", "Radau")),
    ("robertson-1e11", robertson, (0, 1e11), [1, 0, 0],
     [2.08334014970e-08, 8.3333607703e-14, 0.99999997916651], 1e-6, ("LSODA", "Radau")),
    ("orbit-e0.5-one-period", orbit, (0, 2 * math.pi), [1 - E, 0, 0, math.sqrt((1 + E) / (1 - E))],
     [1 - E, 0, 0, math.sqrt((1 + E) / (1 - E))], 1, ("RK45",)),
]


MU = 0.012277471
ARENSTORF_T = 17.0652165601579625588917206249
ARENSTORF_Y0 = [0.994, 0.0, 0.0, -2.00158510637908252240537862224]


def arenstorf(t, y):
    nu = 1 - MU
    d1 = ((y[0] + MU) ** 2 + y[1] ** 2) ** 1.5
    d2 = ((y[0] - nu) ** 2 + y[1] ** 2) ** 1.5
    return [y[2], y[3],
            y[0] + 2 * y[3] - nu * (y[0] + MU) / d1 - MU * (y[0] - nu) / d2,
            y[1] - 2 * y[2] - nu * y[1] / d1 - MU * y[1] / d2]


def hnw(x, y):
    return [2 * x * abs(y[1]) ** 0.2 * y[3], 10 * x * math.exp(5 * (y[2] - 1)) * y[3],
            2 * x * y[3], -2 * x * math.log(abs(y[0]))]


def orego(t, y):
    return [77.27 * (y[1] + y[0] * (1 - 8.375e-6 * y[0] - y[1])),
            (y[2] - (1 + y[0]) * y[1]) / 77.27,
            0.161 * (y[0] - y[2])]


def hires(t, y):
    y1, y2, y3, y4, y5, y6, y7, y8 = y
    return [-1.71 * y1 + 0.43 * y2 + 8.32 * y3 + 0.0007,
            1.71 * y1 - 8.75 * y2,
            -10.03 * y3 + 0.43 * y4 + 0.035 * y5,
            8.32 * y2 + 1.71 * y3 - 1.12 * y4,
            -1.745 * y5 + 0.43 * y6 + 0.43 * y7,
            -280 * y6 * y8 + 0.69 * y4 + 1.71 * y5 - 0.43 * y6 + 0.69 * y7,
            280 * y6 * y8 - 1.81 * y7,
            -280 * y6 * y8 + 1.81 * y7]


HEAT_N = 200
HEAT_END = 0.1


def heat(t, u):
    k = (HEAT_N + 1) ** 2
    out = [0.0] * HEAT_N
    for i in range(HEAT_N):
        left = u[i - 1] if i > 0 else 0.0
        right = u[i + 1] if i < HEAT_N - 1 else 0.0
        out[i] = k * (left - 2 * u[i] + right)
    return out


def heat_start_and_end():
    s = math.sin(math.pi / (2 * (HEAT_N + 1)))
    decay = math.exp(-4 * (HEAT_N + 1) ** 2 * s * s * HEAT_END)
    start = [math.sin(math.pi * i / (HEAT_N + 1)) for i in range(1, HEAT_N + 1)]
    return start, [decay * v for v in start]


X3 = math.sin(9.0)
HEAT_Y0, HEAT_REF = heat_start_and_end()
EXPLICIT = ("RK45", "DOP853")
IMPLICIT = ("Radau", "BDF", "LSODA")
# The sweep's problems, references and floors are those of
# deq_stiff_bench.cpp --sweep; explicit methods run on the non-stiff ones only.
SWEEP = [
    ("arenstorf", arenstorf, (0, ARENSTORF_T), ARENSTORF_Y0, ARENSTORF_Y0, 1, EXPLICIT + IMPLICIT),
    ("kepler-e0.5", orbit, (0, 2 * math.pi), [1 - E, 0, 0, math.sqrt((1 + E) / (1 - E))],
     [1 - E, 0, 0, math.sqrt((1 + E) / (1 - E))], 1, EXPLICIT + IMPLICIT),
    ("hnw-sin-x2", hnw, (0, 3), [1, 1, 1, 1],
     [math.exp(X3), math.exp(5 * X3), X3 + 1, math.cos(9.0)], 1, EXPLICIT + IMPLICIT),
    ("robertson-1e11", robertson, (0, 1e11), [1, 0, 0],
     [2.08334014970e-08, 8.3333607703e-14, 0.99999997916651], 1e-6, IMPLICIT),
    ("orego", orego, (0, 360), [1, 2, 3],
     [0.1000814870318523e1, 0.1228178521549917e4, 0.1320554942846706e3], 1e-6, IMPLICIT),
    ("hires", hires, (0, 321.8122), [1, 0, 0, 0, 0, 0, 0, 0.0057],
     [0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4,
      0.1175651343283149e-2, 0.2386356198831331e-2, 0.6238968252742796e-2,
      0.2849998395185769e-2, 0.2850001604814231e-2], 1e-6, IMPLICIT),
    ("heat-200", heat, (0, HEAT_END), HEAT_Y0, HEAT_REF, 0.01, IMPLICIT),
]
TOLERANCES = ("1e-4", "1e-5", "1e-6", "1e-7", "1e-8", "1e-9", "1e-10")


def sweep(only):
    """Rows: problem, method, tolerance, status, nfev, error. rtol is the
    tolerance and atol the tolerance times the problem's floor, so that both
    judge errors the way max_error does."""
    for name, f, span, y0, reference, floor, methods in SWEEP:
        if only and name not in only:
            continue
        for method in methods:
            for tol in TOLERANCES:
                s = solve_ivp(f, span, y0, method=method, rtol=float(tol), atol=float(tol) * floor)
                ok = s.status == 0
                error = max_error(s.y[:, -1], reference, floor) if ok else float("nan")
                print("%s\t%s\t%s\t%s\t%d\t%.3e" % (name, method, tol, "ok" if ok else "failed",
                                                      s.nfev, error))
                sys.stdout.flush()


def max_error(y, reference, floor):
    worst = 0.0
    for v, r in zip(y, reference):
        e = abs(v - r) / max(abs(r), floor)
        if not e <= worst:
            worst = e
    return worst


def solve(f, span, y0, method):
    return solve_ivp(f, span, y0, method=method, rtol=RTOL, atol=ATOL)


def median_ms(f, span, y0, method):
    """Median of repeated whole solves: about half a second, 3 to 51 runs."""
    times = []
    total = 0.0
    while len(times) < 3 or (total < 500 and len(times) < 51):
        t0 = time.perf_counter()
        solve(f, span, y0, method)
        ms = (time.perf_counter() - t0) * 1e3
        times.append(ms)
        total += ms
    times.sort()
    return times[len(times) // 2]


def main():
    tsv = "--tsv" in sys.argv[1:]
    only = [a for a in sys.argv[1:] if a not in ("--tsv", "--sweep")]
    if "--sweep" in sys.argv[1:]:
        sweep(only)
        return
    if not tsv:
        print("%-24s %-8s %-8s %8s %6s %8s %11s %10s" % (
            "problem", "method", "status", "nfev", "njev", "accepted", "ms/solve", "max error"))
    for name, f, span, y0, reference, floor, methods in PROBLEMS:
        if only and name not in only:
            continue
        for method in methods:
            s = solve(f, span, y0, method)
            ok = s.status == 0
            error = max_error(s.y[:, -1], reference, floor) if ok else float("nan")
            ms = median_ms(f, span, y0, method)
            # Without t_eval every accepted step is one entry of t.
            accepted = len(s.t) - 1
            row = (name, method, "ok" if ok else "failed", s.nfev, s.njev, accepted, ms, error)
            if tsv:
                print("%s\t%s\t%s\t%d\t%d\t%d\t%.4f\t%.3e" % row)
            else:
                print("%-24s %-8s %-8s %8d %6d %8d %11.3f %10.2e" % row)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
