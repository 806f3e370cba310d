#!/usr/bin/env python3
"""The error at every reported point of bench/deq_interior_bench's solves.

References: the closed forms where a problem has one (the linear system
with eigenvalues -1, -1e3 and -1e5, the Prothero-Robinson transient,
Hairer, Norsett and Wanner's test, the forcing with a kink); otherwise scipy's Radau at rtol 1e-12
and atol 1e-22, solved from each reported point to the next so that no
interpolation stands between a point and its reference, and cross-checked
the same way by LSODA (non-stiff problems: DOP853 at rtol 1e-13, checked by
Radau). The column "ref" is the largest disagreement of the two reference
solvers over a problem's points, in units of the error scale (below) at
1e-9.

A point's error is |y - reference| over its error scale eps (|y| + 1e-6),
with |y| the reference's size there, or, for a value that changes sign by
more than 1e-6 both ways, the largest size it reaches (near a zero crossing
an orbit has no relative accuracy). Per run: its status, steps, points, the
worst ratio and where, and how many points are more than 100 scales off.
The verdict: "ok" within 100 scales, "warned" for an answer that says it
missed (or could not check) its tolerance, "failed", and "OFF" for a run
that claims success with a point more than 100 scales off.

Usage: bench/deq_interior_compare.py [BINARY] [--problem NAME]
(BINARY defaults to build/release/bench/deq_interior_bench). scipy is
bench-only.
"""
import math
import subprocess
import sys

import numpy as np
from scipy.integrate import solve_ivp


def robertson(t, y):
    return [-0.04 * y[0] + 1e4 * y[1] * y[2],
            0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] ** 2,
            3e7 * y[1] ** 2]


def orego(t, y):
    return [77.27 * (y[1] + y[0] * (1 - 8.375e-6 * y[0] - y[1])),
            (y[2] - (1 + y[0]) * y[1]) / 77.27,
            0.161 * (y[0] - y[2])]


def hires(t, y):
    return [-1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007,
            1.71 * y[0] - 8.75 * y[1],
            -10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4],
            8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3],
            -1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6],
            -280 * y[5] * y[7] + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6],
            280 * y[5] * y[7] - 1.81 * y[6],
            -280 * y[5] * y[7] + 1.81 * y[6]]


def vanderpol(t, y):
    return [y[1], 1000 * (1 - y[0] ** 2) * y[1] - y[0]]


MU = 0.012277471
NU = 1 - MU


def arenstorf(t, y):
    d1 = ((y[0] + MU) ** 2 + y[1] ** 2) ** 1.5
    d2 = ((y[0] - NU) ** 2 + y[1] ** 2) ** 1.5
    return [y[2], y[3],
            y[0] + 2 * y[3] - NU * (y[0] + MU) / d1 - MU * (y[0] - NU) / d2,
            y[1] - 2 * y[2] - NU * y[1] / d1 - MU * y[1] / d2]


def kepler(t, y):
    r3 = (y[0] ** 2 + y[1] ** 2) ** 1.5
    return [y[2], y[3], -y[0] / r3, -y[1] / r3]


def three_modes(t):
    slow, fast = math.exp(-t), 2 * math.exp(-1e5 * t)
    return [slow, fast, slow + fast]


def prothero_robinson(t):
    return [math.cos(t) + math.exp(-1000 * t)]


def hnw(x):
    s = math.sin(x * x)
    return [math.exp(s), math.exp(5 * s), s + 1, math.cos(x * x)]


def kink_5(t):
    """y1' = y2, y2' = -y1 + max(0, t - 5) from (1, 0)."""
    s = t - 5
    if s <= 0:
        return [math.cos(t), -math.sin(t)]
    return [math.cos(t) + s - math.sin(s), -math.sin(t) + 1 - math.cos(s)]


# name: (closed form, or (f, y0, stiff))
PROBLEMS = {
    "robertson-40": (None, (robertson, [1, 0, 0], True)),
    "robertson-1e4": (None, (robertson, [1, 0, 0], True)),
    "orego": (None, (orego, [1, 2, 3], True)),
    "hires": (None, (hires, [1, 0, 0, 0, 0, 0, 0, 0.0057], True)),
    "vanderpol-mu1000": (None, (vanderpol, [2, 0], True)),
    "three-modes": (three_modes, None),
    "prothero-robinson": (prothero_robinson, None),
    "arenstorf": (None, (arenstorf, [0.994, 0, 0, -2.00158510637908252240537862224], False)),
    "kepler-e0.5": (None, (kepler, [0.5, 0, 0, 1.7320508075688772], False)),
    "hnw-sin-x2": (hnw, None),
    "kink-5": (kink_5, None),
}


def piecewise(f, y0, xs, method, rtol, atol):
    """The state at each of xs (sorted, xs[0] the start), solved piece by piece."""
    out = [np.array(y0, dtype=float)]
    y = out[0]
    for a, b in zip(xs[:-1], xs[1:]):
        if b > a:
            s = solve_ivp(f, (a, b), y, method=method, rtol=rtol, atol=atol)
            if s.status != 0:
                raise RuntimeError(f"{method} failed at {a}: {s.message}")
            y = s.y[:, -1]
        out.append(y)
    return out


def references(name, xs):
    closed, integrable = PROBLEMS[name]
    if closed is not None:
        return {x: np.array(closed(x)) for x in xs}, 0.0
    f, y0, stiff = integrable
    grid = [0.0] + [x for x in xs if x > 0]
    if stiff:
        first = piecewise(f, y0, grid, "Radau", 1e-12, 1e-22)
        check = piecewise(f, y0, grid, "LSODA", 1e-12, 1e-22)
    else:
        first = piecewise(f, y0, grid, "DOP853", 1e-13, 1e-16)
        check = piecewise(f, y0, grid, "Radau", 1e-12, 1e-16)
    ref = dict(zip(grid, first))
    disagreement = 0.0
    for a, b, scale in zip(first, check, scales(first, 1e-9)):
        disagreement = max(disagreement, float((np.abs(a - b) / scale).max()))
    return ref, disagreement


def scales(values, eps):
    """The error scale of each point's components (see the module text)."""
    arr = np.array(values)
    lo, hi = arr.min(axis=0), arr.max(axis=0)
    swing = (lo <= -1e-6) & (hi >= 1e-6)
    size = np.where(swing, np.maximum(-lo, hi), 0.0)
    return [eps * (np.maximum(np.abs(v), size) + 1e-6) for v in arr]


def read_runs(lines):
    runs, run = [], None
    for line in lines:
        cells = line.rstrip("\n").split("\t")
        if cells[0] == "run":
            run = {"problem": cells[1], "method": cells[2], "tol": cells[3], "status": cells[4],
                   "good": int(cells[5]), "bad": int(cells[6]), "points": []}
            runs.append(run)
        elif cells[0] == "point":
            run["points"].append([float(c) for c in cells[1:]])
    return runs


def main():
    args = sys.argv[1:]
    binary = "build/release/bench/deq_interior_bench"
    only = []
    if "--problem" in args:
        i = args.index("--problem")
        only = [args[i + 1]]
        del args[i:i + 2]
    if args:
        binary = args[0]
    out = subprocess.run([binary] + only, capture_output=True, text=True, check=True).stdout
    runs = read_runs(out.splitlines())
    print(f"{'problem':<18} {'method':<15} {'tol':<5} {'status':<16} {'steps':>6} {'pts':>4} "
          f"{'worst':>9} {'at':<22} {'>100x':>5} {'ref':>7}  verdict")
    for name in dict.fromkeys(r["problem"] for r in runs):
        mine = [r for r in runs if r["problem"] == name]
        xs = sorted({p[0] for r in mine for p in r["points"]} | {0.0})
        ref, disagreement = references(name, xs)
        for r in mine:
            eps = float(r["tol"])
            worst, where, over = 0.0, "", 0
            if r["points"]:
                refs = [ref[p[0]] for p in r["points"]]
                for p, want, scale in zip(r["points"], refs, scales(refs, eps)):
                    ratio = np.abs(np.array(p[1:]) - want) / scale
                    j = int(ratio.argmax())
                    if ratio[j] > 100:
                        over += 1
                    if ratio[j] > worst:
                        worst, where = float(ratio[j]), f"y{j + 1} x={p[0]:.4g}"
            status = r["status"]
            if status == "failed":
                verdict = "failed"
            elif status.startswith("warned"):
                verdict = "warned"
            else:
                verdict = "ok" if worst <= 100 else "OFF"
            print(f"{name:<18} {r['method']:<15} {r['tol']:<5} {status:<16} "
                  f"{r['good'] + r['bad']:>6} {len(r['points']):>4} {worst:>9.3g} {where:<22} "
                  f"{over:>5} {disagreement:>7.2g}  {verdict}", flush=True)


if __name__ == "__main__":
    main()
