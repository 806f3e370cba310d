#!/usr/bin/python3
"""Hock-Schittkowski problems solved by our server, each engine forced (AL,
GR, BA) and the default chain, beside scipy's SLSQP and trust-constr, one
problem at a time.

Ours is asked over HTTP (one kept-alive connection to a running server:
--port); scipy runs in this process on the same model, written once in
hs_problems.py. Every answer is judged by one rule from the point it
returns, never from the solver's word alone:

  yes    said it converged; f within 1e-6 max(1, |f*|) of the published
         optimum; every constraint and bound met to 1e-6
  lower  said it converged, feasible to 1e-6, f below f* by more than the
         tolerance: a better local minimum, or the optimum with a constraint
         of large multiplier violated within 1e-6 (the list shows which)
  WRONG  said it converged, and the point is infeasible or f above f*
  no     said it did not converge (or answered a failure page): an honest
         failure

Evaluations: ours from the report ("Evaluations"/"Func"; BA's report has
none; the chain's adds the attempts before the answering one), scipy's nfev; both count objective values, finite differences
included, and constraint values apart. Times: the wall-clock of one request
(load, solve, analysis, report, HTTP) against one minimize call; for the
chain and SLSQP the median of --repeat solves.

--check only verifies the transcription: f(x*) against f* and x* against
the constraints, for every problem with a published x*.
"""
import argparse
import http.client
import json
import math
import statistics
import sys
import time
import warnings

import numpy as np
from scipy.optimize import BFGS, NonlinearConstraint, minimize

import hs_problems

TOL = 1e-6
MODES = ("AL", "GR", "BA", "chain")
PEERS = ("SLSQP", "trust-constr")


def model(p):
    f = hs_problems.compile_expr(p["f"])
    eqs = [hs_problems.compile_expr(e) for e in p["eq"]]
    ges = [hs_problems.compile_expr(g) for g in p["ge"]]
    return f, eqs, ges


def guarded(fn):
    """A value the model cannot compute is NaN, as our evaluator's domain
    errors are."""
    def wrapped(x):
        try:
            return fn(x)
        except (ZeroDivisionError, ValueError, OverflowError):
            return math.nan
    return wrapped


def judge(p, fns, x, converged):
    """(status, f at x, worst violation)."""
    f, eqs, ges = fns
    value, violation = math.nan, math.inf
    if x is not None and len(x) == p["n"] and all(math.isfinite(v) for v in x):
        try:
            value = f(x)
            violation = max([0.0] + [abs(h(x)) for h in eqs] + [-g(x) for g in ges]
                            + [lo - v for v, lo in zip(x, p["lo"]) if lo is not None]
                            + [v - hi for v, hi in zip(x, p["hi"]) if hi is not None])
        except (ZeroDivisionError, ValueError, OverflowError):
            value, violation = math.nan, math.inf
    if not converged:
        return "no", value, violation
    if not (math.isfinite(value) and violation <= TOL):
        return "WRONG", value, violation
    gap = value - p["fstar"]
    if abs(gap) <= TOL * max(1.0, abs(p["fstar"])):
        return "yes", value, violation
    return ("lower" if gap < 0 else "WRONG"), value, violation


class Server:
    def __init__(self, port):
        self.port = port
        self.connection = None

    def solve(self, text):
        """(report dict or None, seconds)."""
        body = text.encode("utf-8")
        for attempt in range(2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=3600)
            start = time.perf_counter()
            try:
                self.connection.request("POST", "/api/solve", body,
                                        {"Content-Type": "text/plain; charset=utf-8"})
                answer = self.connection.getresponse()
                data = answer.read()
            except (http.client.HTTPException, OSError):
                self.connection.close()
                self.connection = None
                if attempt:
                    raise
                continue
            seconds = time.perf_counter() - start
            try:
                report = json.loads(data.decode("utf-8"))
            except ValueError:  # a failure page
                report = None
            return (report if answer.status == 200 and isinstance(report, dict) else None), seconds
        return None, 0.0


def ours(server, p, fns, mode):
    if mode == "chain":
        text = hs_problems.program(p)
    elif mode == "BA":
        text = hs_problems.program(p, "BA", finite=False)
    else:
        text = hs_problems.program(p, mode)
    report, seconds = server.solve(text)
    out = (report or {}).get("Outputs") or {}
    converged = out.get("Converged") is True
    x = out.get("Xopt")
    x = [float(v) if isinstance(v, (int, float)) else math.nan for v in x] if isinstance(x, list) \
        else None
    status, value, violation = judge(p, fns, x, converged)
    evaluations = (out.get("Evaluations") or {}).get("Func")
    engine = {"opt_al": "AL", "opt_grg": "GR", "opt_nlp": "BA"}.get(
        (report or {}).get("ProgSubType"), "-")
    return dict(status=status, f=value, violation=violation,
                evals=int(evaluations) if isinstance(evaluations, (int, float)) else None,
                seconds=seconds, engine=engine, reason=out.get("Reason"))


def peer(p, fns, method):
    f, eqs, ges = fns
    bounds = [(lo, hi) for lo, hi in zip(p["lo"], p["hi"])]
    if all(b == (None, None) for b in bounds):
        bounds = None
    objective = guarded(f)
    x0 = np.asarray(p["x0"], dtype=float)
    eq_fun = guarded(lambda x: np.array([h(x) for h in eqs], dtype=float))
    ge_fun = guarded(lambda x: np.array([g(x) for g in ges], dtype=float))
    start = time.perf_counter()
    try:
        if method == "SLSQP":
            constraints = ([{"type": "eq", "fun": eq_fun}] if eqs else []) + \
                          ([{"type": "ineq", "fun": ge_fun}] if ges else [])
            result = minimize(objective, x0, method="SLSQP", bounds=bounds,
                              constraints=constraints, options={"ftol": 1e-10, "maxiter": 500})
        else:
            constraints = []
            if eqs:
                constraints.append(NonlinearConstraint(eq_fun, 0, 0, jac="2-point", hess=BFGS()))
            if ges:
                constraints.append(NonlinearConstraint(ge_fun, 0, np.inf, jac="2-point",
                                                       hess=BFGS()))
            result = minimize(objective, x0, method="trust-constr", jac="2-point", hess=BFGS(),
                              bounds=bounds, constraints=constraints,
                              options={"maxiter": 3000, "gtol": 1e-10, "xtol": 1e-12})
        seconds = time.perf_counter() - start
        x = [float(v) for v in result.x]
        status, value, violation = judge(p, fns, x, bool(result.success))
        return dict(status=status, f=value, violation=violation, evals=int(result.nfev),
                    seconds=seconds, engine="-", reason=str(result.message))
    except Exception as error:  # scipy refusing a start is its failure, not the run's
        return dict(status="no", f=math.nan, violation=math.inf, evals=None,
                    seconds=time.perf_counter() - start, engine="-", reason=repr(error))


def check(which):
    bad = 0
    for p in hs_problems.problems(which):
        fns = model(p)
        f, eqs, ges = fns
        # program text must at least be produced for every mode
        hs_problems.program(p), hs_problems.program(p, "BA", finite=False)
        if p["xstar"] is None:
            print(f"{p['name']}: no published x*, f* = {p['fstar']:.10g}")
            continue
        x = [float(v) for v in p["xstar"]]
        value = f(x)
        violation = max([0.0] + [abs(h(x)) for h in eqs] + [-g(x) for g in ges]
                        + [lo - v for v, lo in zip(x, p["lo"]) if lo is not None]
                        + [v - hi for v, hi in zip(x, p["hi"]) if hi is not None])
        gap = abs(value - p["fstar"]) / max(1.0, abs(p["fstar"]))
        # x* is published to about seven digits: its f and constraints agree to about that.
        flag = "" if gap <= 1e-5 and violation <= 1e-4 * max(1.0, abs(p["fstar"])) else "  <-- CHECK"
        bad += bool(flag)
        print(f"{p['name']}: f(x*) = {value:.10g}, f* = {p['fstar']:.10g}, relative gap "
              f"{gap:.1e}, worst violation {violation:.1e}{flag}")
    print(f"{len(hs_problems.problems(which))} problems, {bad} to check")
    return 1 if bad else 0


def chain_evaluations(row):
    """The chain's report counts only the attempt that answered; the attempts
    before it ran the same program from the same start as the engines forced
    alone, so their counts are added from those runs. None when one is
    missing (BA's report has no count)."""
    chain = row["chain"]
    if chain["engine"] not in MODES[:3]:
        return None
    tried = MODES[:MODES.index(chain["engine"])]
    counts = [row[m]["evals"] for m in tried] + [chain["evals"]]
    return None if None in counts else sum(counts)


def fmt_evals(r):
    return "-" if r["evals"] is None else str(r["evals"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--only", help="comma-separated problem names")
    parser.add_argument("--set", choices=("all", "hs", "s306"), default="all",
                        help="the problems of hs_problems.py, of s306_problems.py, or both")
    parser.add_argument("--tsv", help="also write every answer to this file")
    parser.add_argument("--repeat", type=int, default=3,
                        help="the chain's and SLSQP's time: the median of this many solves")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    np.seterr(all="ignore")
    if args.check:
        return check(args.set)
    server = Server(args.port)
    chosen = hs_problems.problems(args.set)
    if args.only:
        names = set(args.only.split(","))
        chosen = [p for p in chosen if p["name"] in names]
    rows = []
    tsv = open(args.tsv, "w") if args.tsv else None
    header = (f"{'problem':<7} {'n':>2} | {'AL':<5} {'GR':<5} {'BA':<5} | {'chain':<5} {'by':<2} "
              f"{'evals':>7} {'ms':>8} | {'SLSQP':<5} {'nfev':>6} {'ms':>7} | {'tr-con':<6} "
              f"{'nfev':>6} {'ms':>7}")
    print(header)
    print("-" * len(header))
    for p in chosen:
        fns = model(p)
        row = {"problem": p}
        for mode in MODES:
            row[mode] = ours(server, p, fns, mode)
        row["chain"]["evals"] = chain_evaluations(row)
        for method in PEERS:
            row[method] = peer(p, fns, method)
        # One solve on a shared machine is noise; the two compared get the median of a few.
        text = hs_problems.program(p)
        chain_times = [row["chain"]["seconds"]] + [server.solve(text)[1]
                                                   for _ in range(args.repeat - 1)]
        slsqp_times = [row["SLSQP"]["seconds"]] + [peer(p, fns, "SLSQP")["seconds"]
                                                   for _ in range(args.repeat - 1)]
        row["chain"]["seconds"] = statistics.median(chain_times)
        row["SLSQP"]["seconds"] = statistics.median(slsqp_times)
        rows.append(row)
        c, s, t = row["chain"], row["SLSQP"], row["trust-constr"]
        print(f"{p['name']:<7} {p['n']:>2} | {row['AL']['status']:<5} {row['GR']['status']:<5} "
              f"{row['BA']['status']:<5} | {c['status']:<5} {c['engine']:<2} {fmt_evals(c):>7} "
              f"{c['seconds'] * 1e3:8.1f} | {s['status']:<5} {fmt_evals(s):>6} "
              f"{s['seconds'] * 1e3:7.1f} | {t['status']:<6} {fmt_evals(t):>6} "
              f"{t['seconds'] * 1e3:7.1f}", flush=True)
        if tsv:
            for key in MODES + PEERS:
                r = row[key]
                print("\t".join([p["name"], key, r["status"], f"{r['f']:.12g}",
                                 f"{r['violation']:.3g}", fmt_evals(r), f"{r['seconds']:.6f}",
                                 r["engine"], str(r["reason"]).replace("\t", " ")]),
                      file=tsv, flush=True)
    summarise(rows)
    return 0


def summarise(rows):
    print()
    keys = MODES + PEERS
    statuses = ("yes", "lower", "WRONG", "no")
    print(f"{'':<13}" + "".join(f"{s:>7}" for s in statuses))
    for key in keys:
        counts = [sum(r[key]["status"] == s for r in rows) for s in statuses]
        print(f"{key:<13}" + "".join(f"{c:>7}" for c in counts))

    for key in MODES + PEERS:
        wrong = [r for r in rows if r[key]["status"] == "WRONG"]
        lower = [r for r in rows if r[key]["status"] == "lower"]
        if wrong:
            print(f"\nWRONG successes, {key} (f reached vs f*; worst violation; answering engine):")
            for r in wrong:
                a, p = r[key], r["problem"]
                print(f"  {p['name']}: f {a['f']:.10g} vs f* {p['fstar']:.10g}; violation "
                      f"{a['violation']:.2g}; {a['engine']}; {a['reason']}"
                      + (f"  [{p['note']}]" if p["note"] else ""))
        if lower:
            print(f"\nBelow f* and feasible to 1e-6, {key} (a better point, or the optimum with a "
                  f"constraint violated within the tolerance):")
            for r in lower:
                a, p = r[key], r["problem"]
                print(f"  {p['name']}: f {a['f']:.10g} vs f* {p['fstar']:.10g}; violation "
                      f"{a['violation']:.2g}" + (f"  [{p['note']}]" if p["note"] else ""))

    missed = [r["problem"]["name"] for r in rows
              if r["SLSQP"]["status"] == "yes" and r["chain"]["status"] != "yes"]
    print("\nSLSQP reaches f*, the chain does not: " + (", ".join(
        f"{n} ({r['chain']['status']})" for n, r in
        ((r["problem"]["name"], r) for r in rows if r["problem"]["name"] in missed))
        or "none"))
    gained = [r["problem"]["name"] for r in rows
              if r["chain"]["status"] == "yes" and r["SLSQP"]["status"] != "yes"]
    print("The chain reaches f*, SLSQP does not: " + (", ".join(gained) or "none"))

    both = [r for r in rows if r["chain"]["status"] == "yes" and r["SLSQP"]["status"] == "yes"]
    counted = [r for r in both if r["chain"]["evals"] and r["SLSQP"]["evals"]]
    print()
    if counted:
        ratios = [r["chain"]["evals"] / r["SLSQP"]["evals"] for r in counted]
        gm = math.exp(sum(math.log(v) for v in ratios) / len(ratios))
        print(f"evaluations chain/SLSQP, geometric mean over the {len(counted)} problems both "
              f"solve (with a count): {gm:.2f}  (min {min(ratios):.2f}, max {max(ratios):.2f})")
    if both:
        ratios = [r["chain"]["seconds"] / r["SLSQP"]["seconds"] for r in both
                  if r["SLSQP"]["seconds"] > 0]
        gm = math.exp(sum(math.log(v) for v in ratios) / len(ratios))
        print(f"time chain/SLSQP, geometric mean over the {len(ratios)} problems both solve: "
              f"{gm:.2f}")
    n = len(rows)
    print(f"\nTotals over {n} problems (reached f* / honest failure / wrong success):")
    for key in keys:
        yes = sum(r[key]["status"] == "yes" for r in rows)
        no = sum(r[key]["status"] == "no" for r in rows)
        wrong = sum(r[key]["status"] == "WRONG" for r in rows)
        lower = sum(r[key]["status"] == "lower" for r in rows)
        extra = f", below f* {lower}" if lower else ""
        print(f"  {key:<13} reached {yes:>3}  failed {no:>3}  WRONG {wrong:>3}{extra}")
    print(f"  chain reached {sum(r['chain']['status'] == 'yes' for r in rows)}, SLSQP reached "
          f"{sum(r['SLSQP']['status'] == 'yes' for r in rows)}")


if __name__ == "__main__":
    sys.exit(main())
