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
deq_compare.sh.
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
    only = [a for a in sys.argv[1:] if a != "--tsv"]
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
