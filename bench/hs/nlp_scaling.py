"""How a solve grows with the number of variables: the sphere with one
equality, minimise sum x_i^2 subject to sum x_i = 1 (optimum x_i = 1/n,
f* = 1/n), from x_i = 1, for n = 10, 50, 100, 200, each in the box
[-10, 10] and without bounds (where the default chain answers with the
multiplier engine); ours over HTTP (the default chain, one kept-alive
connection, the whole answer read) beside scipy's SLSQP in this process.
The two sides take turns, --repeat times each; each time is the median; a
row also says whether each side reached f* (1e-6 relative), and its ratio
counts only where both did.

Then the quadratic programs of qp_family.py (a strictly convex objective,
m linear inequalities with a quarter active at a known KKT point) at
n = 20, 40, 60: the default chain and SLSQP the same way, and GR forced
(one solve); "growth" is each side's time exponent in n from the row
before, t ~ n^growth. --only-qp runs these alone; --no-gr leaves GR out."""
import argparse
import math
import statistics
import time
import warnings

import numpy as np
from scipy.optimize import minimize

import qp_family
from hs_compare import Server

SIZES = (10, 50, 100, 200)


def program(n, bounded):
    lines = ["min: " + " + ".join(f"x{i}^2" for i in range(1, n + 1)),
             " + ".join(f"x{i}" for i in range(1, n + 1)) + " - 1 = 0"]
    box = " -10 10" if bounded else ""
    lines += [f"x{i} | 1{box}" for i in range(1, n + 1)]
    return "\n".join(lines) + "\n"


def reached(value, n):
    return value is not None and abs(value - 1 / n) <= 1e-6 * max(1.0, 1 / n)


def ours(server, text, n):
    report, seconds = server.solve(text)
    out = (report or {}).get("Outputs") or {}
    x = out.get("Xopt")
    value = sum(v * v for v in x) if isinstance(x, list) else None
    engine = {"opt_al": "AL", "opt_grg": "GR", "opt_nlp": "BA"}.get(
        (report or {}).get("ProgSubType"), "-")
    return seconds, out.get("Converged") is True and reached(value, n), engine


def slsqp(n, bounded):
    start = time.perf_counter()
    result = minimize(lambda x: float(x @ x), np.ones(n), method="SLSQP",
                      bounds=[(-10, 10)] * n if bounded else None,
                      constraints=[{"type": "eq", "fun": lambda x: float(x.sum() - 1)}])
    return time.perf_counter() - start, bool(result.success) and reached(float(result.fun), n)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only-qp", action="store_true")
    parser.add_argument("--no-gr", action="store_true")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    server = Server(args.port)
    if not args.only_qp:
        sphere(server, args.repeat)
        print()
    quadratic(server, args.repeat, not args.no_gr)


def sphere(server, repeat):
    print(f"{'n':>4} {'box':<4} | {'ours ms':>9} {'by':<2} {'f*':<3} | {'SLSQP ms':>9} {'f*':<3} | "
          f"{'ratio':>6}")
    print("-" * 53)
    for n in SIZES:
        for bounded in (True, False):
            text = program(n, bounded)
            ours_times, peer_times, ours_ok, peer_ok, engine = [], [], True, True, "-"
            for _ in range(repeat):
                seconds, ok, engine = ours(server, text, n)
                ours_times.append(seconds)
                ours_ok = ours_ok and ok
                seconds, ok = slsqp(n, bounded)
                peer_times.append(seconds)
                peer_ok = peer_ok and ok
            ours_s = statistics.median(ours_times)
            peer_s = statistics.median(peer_times)
            ratio = ours_s / peer_s if ours_ok and peer_ok and peer_s > 0 else math.nan
            print(f"{n:>4} {'yes' if bounded else 'no':<4} | {ours_s * 1e3:>9.1f} {engine:<2} "
                  f"{'yes' if ours_ok else 'no':<3} | {peer_s * 1e3:>9.1f} "
                  f"{'yes' if peer_ok else 'no':<3} | {ratio:>6.2f}", flush=True)


def qp_ours(server, p, text):
    report, seconds = server.solve(text)
    out = (report or {}).get("Outputs") or {}
    x = out.get("Xopt")
    engine = {"opt_al": "AL", "opt_grg": "GR", "opt_nlp": "BA"}.get(
        (report or {}).get("ProgSubType"), "-")
    return seconds, out.get("Converged") is True and qp_family.reached(p, x), engine


def qp_slsqp(p):
    start = time.perf_counter()
    result = minimize(qp_family.objective(p), p["x0"], method="SLSQP",
                      bounds=[(p["lo"], p["hi"])] * p["n"],
                      constraints=[qp_family.constraint(p)],
                      options={"ftol": 1e-10, "maxiter": 500})
    return time.perf_counter() - start, bool(result.success) and qp_family.reached(p, result.x)


def growth(now, before):
    """The exponent of t ~ n^e between two rows."""
    if before is None or now[0] <= 0 or before[0] <= 0:
        return math.nan
    return math.log(now[0] / before[0]) / math.log(now[1] / before[1])


def quadratic(server, repeat, with_gr):
    print("Quadratic program, m linear inequalities (bench/hs/qp_family.py), from x = 0")
    print(f"{'n':>3} {'m':>4} | {'ours ms':>9} {'by':<2} {'f*':<3} {'growth':>6} | "
          f"{'SLSQP ms':>9} {'f*':<3} {'growth':>6} | {'ratio':>6} | {'GR ms':>9} {'f*':<3}")
    print("-" * 86)
    before_ours = before_peer = None
    for n, m in qp_family.SIZES:
        p = qp_family.problem(n, m)
        text = qp_family.program(p)
        ours_times, peer_times, ours_ok, peer_ok, engine = [], [], True, True, "-"
        for _ in range(repeat):
            seconds, ok, engine = qp_ours(server, p, text)
            ours_times.append(seconds)
            ours_ok = ours_ok and ok
            seconds, ok = qp_slsqp(p)
            peer_times.append(seconds)
            peer_ok = peer_ok and ok
        ours_s = statistics.median(ours_times)
        peer_s = statistics.median(peer_times)
        ratio = ours_s / peer_s if ours_ok and peer_ok and peer_s > 0 else math.nan
        gr = "-"
        if with_gr:
            seconds, ok, _ = qp_ours(server, p, qp_family.program(p, "GR"))
            gr = f"{seconds * 1e3:>9.1f} {'yes' if ok else 'no':<3}"
        print(f"{n:>3} {m:>4} | {ours_s * 1e3:>9.1f} {engine:<2} {'yes' if ours_ok else 'no':<3} "
              f"{growth((ours_s, n), before_ours):>6.2f} | {peer_s * 1e3:>9.1f} "
              f"{'yes' if peer_ok else 'no':<3} {growth((peer_s, n), before_peer):>6.2f} | "
              f"{ratio:>6.2f} | {gr}", flush=True)
        before_ours, before_peer = (ours_s, n), (peer_s, n)


if __name__ == "__main__":
    main()
