"""How a solve grows with the number of variables: the sphere with one
equality, minimise sum x_i^2 subject to sum x_i = 1 (optimum x_i = 1/n,
f* = 1/n), from x_i = 1 in the box [-10, 10], for n = 10, 50, 100, 200;
ours over HTTP (the default chain) beside scipy's SLSQP. Each time is the
median of --repeat solves; a row also says whether each side reached f*
(1e-6 relative)."""
import argparse
import math
import statistics
import time
import warnings

import numpy as np
from scipy.optimize import minimize

from hs_compare import Server

SIZES = (10, 50, 100, 200)


def program(n):
    lines = ["min: " + " + ".join(f"x{i}^2" for i in range(1, n + 1)),
             " + ".join(f"x{i}" for i in range(1, n + 1)) + " - 1 = 0"]
    lines += [f"x{i} | 1 -10 10" for i in range(1, n + 1)]
    return "\n".join(lines) + "\n"


def reached(value, n):
    return value is not None and abs(value - 1 / n) <= 1e-6 * max(1.0, 1 / n)


def ours(server, n, repeat):
    times, value, converged = [], None, False
    for _ in range(repeat):
        report, seconds = server.solve(program(n))
        times.append(seconds)
        out = (report or {}).get("Outputs") or {}
        converged = out.get("Converged") is True
        x = out.get("Xopt")
        value = sum(v * v for v in x) if isinstance(x, list) else None
    return statistics.median(times), converged and reached(value, n)


def slsqp(n, repeat):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = minimize(lambda x: float(x @ x), np.ones(n), method="SLSQP",
                          bounds=[(-10, 10)] * n,
                          constraints=[{"type": "eq", "fun": lambda x: float(x.sum() - 1)}])
        times.append(time.perf_counter() - start)
    return statistics.median(times), bool(result.success) and reached(float(result.fun), n)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    server = Server(args.port)
    print(f"{'n':>4} | {'ours ms':>9} {'f*':<3} | {'SLSQP ms':>9} {'f*':<3} | {'ratio':>6}")
    print("-" * 45)
    for n in SIZES:
        ours_s, ours_ok = ours(server, n, args.repeat)
        peer_s, peer_ok = slsqp(n, args.repeat)
        ratio = ours_s / peer_s if peer_s > 0 else math.nan
        print(f"{n:>4} | {ours_s * 1e3:>9.1f} {'yes' if ours_ok else 'no':<3} | "
              f"{peer_s * 1e3:>9.1f} {'yes' if peer_ok else 'no':<3} | {ratio:>6.2f}")


if __name__ == "__main__":
    main()
