"""Two or more builds of the server side by side on the optimisation sets a
change to an engine's step or stopping rules touches: every program solved
by every build in turn (one kept-alive connection each), each engine forced
alone (AL, GR, BA) and the default chain, and every answer judged against
the program's own known optimum by one rule (feasible to 1e-6, f within
1e-6 relative of f*). Prints each build's totals per set and engine, then
every answer whose verdict, f or evaluation count differs between builds,
every "Converged" whose report's own KKT residual (its fit analysis) lies
above 1e-3 (the TSV keeps that score/residual for every answer), then the
time of the chain and of forced GR on the quadratic programs, the builds
taking turns (the median of --repeat solves; the ratio counts only
rows every build solved).

The sets:
  qp-small  quadratic programs built around a known KKT point like
            qp_family.py, with three-decimal coefficients and the objective's
            centres and the rows' constants left as computed: n = 4 .. 16,
            m = 3n, for each seed of --seeds (1 to 6 unless told);
  qp-large  the same construction at n = 20, m = 60 and n = 40, m = 120,
            the same seeds;
  qp-bench  qp_family.py at its sizes (n = 20, 40, 60);
  lp        linear programs built around a known vertex (qp_family.linear):
            n = 5 .. 20 with about 2.5n rows, the same seeds;
  hs        the Hock-Schittkowski problems of hs_problems.py (and the
            s306 set), each engine forced and the chain.

--offsets adds each constant to every objective in turn ("+ C" at the end
of the objective's text): a constant moves no optimum, so every answer is
still judged against the objective without it (f within 1e-6 max(1, |f*|)
of f*, not of f* + C), and the verdicts at C and at 0 should agree. A
nonzero C shows in the case's name (case+1e6) and in its set's (hs+1e6).

Usage: nlp_before_after.py --server NAME=PORT [--server NAME=PORT ...]
       [--sets qp-small,qp-large,qp-bench,hs] [--modes AL,GR,BA,chain]
       [--seeds 1-6] [--repeat N] [--tsv FILE] [--offsets 0,1e4,1e6,1e8]
       [--hs all|hs|s306]"""
import argparse
import math
import statistics
import warnings

import numpy as np

import hs_problems
import qp_family
from hs_compare import MODES, Server, judge, model

SMALL_SIZES = (4, 6, 8, 10, 12, 14, 16)
LARGE_SIZES = ((20, 60), (40, 120))
LP_SIZES = ((5, 12), (8, 20), (12, 30), (20, 50))
# The answers timed on the quadratic programs.
TIMED = ("chain", "GR")


def built(n, m, seed):
    """The KKT construction of qp_family.py with three-decimal rows and the
    centres and constants as numpy computes them."""
    rng = np.random.Generator(np.random.PCG64(seed * 7919 + 1000 * n + m))
    a = np.round(rng.standard_normal((m, n)), 3)
    xstar = np.round(rng.uniform(-3.0, 3.0, n), 6)
    active = m // 4
    lam = rng.uniform(0.5, 2.0, active)
    slack = rng.uniform(0.5, 3.0, m - active)
    b = a @ xstar
    b[active:] += slack
    c = xstar + a[:active].T @ lam
    return dict(n=n, m=m, a=a, b=b, c=c, xstar=xstar, lam=lam, active=active,
                lo=-10.0, hi=10.0, x0=np.zeros(n))


def qp_cases(sets, seeds):
    cases = []
    if "qp-small" in sets:
        cases += [(f"qp_{n}_{3 * n}_s{s}", built(n, 3 * n, s))
                  for n in SMALL_SIZES for s in seeds]
    if "qp-large" in sets:
        cases += [(f"qp_{n}_{m}_s{s}", built(n, m, s)) for n, m in LARGE_SIZES for s in seeds]
    if "qp-bench" in sets:
        cases += [(f"qpfam_{n}_{m}", qp_family.problem(n, m)) for n, m in qp_family.SIZES]
    if "lp" in sets:
        cases += [(f"lp_{n}_{m}_s{s}", qp_family.linear(n, m, s)) for n, m in LP_SIZES
                  for s in seeds]
    return cases


def group_of(case, p):
    if case.startswith("qpfam"):
        return "qp-bench"
    if case.startswith("lp"):
        return "lp"
    return "qp-large" if p["n"] >= 20 else "qp-small"


def tagged(name, offset):
    """A name with its objective's constant, when there is one."""
    return name if not offset else f"{name}+{offset:g}"


def qp_answer(p, report, seconds):
    out = (report or {}).get("Outputs") or {}
    x = out.get("Xopt")
    x = [float(v) if isinstance(v, (int, float)) else math.nan for v in x] \
        if isinstance(x, list) else None
    converged = out.get("Converged") is True
    value = qp_family.objective(p)(np.asarray(x)) if x is not None and len(x) == p["n"] \
        else math.nan
    if not converged:
        status = "no"
    elif qp_family.reached(p, x):
        status = "yes"
    else:
        status = "WRONG"
    return status, value, seconds, answered_by(report), out.get("Reason"), work(out), fit(out)


def fit(out):
    """The report's own check of the point: its score and KKT residual
    ("-" where it has none), to find a "Converged" that check disowns."""
    analysis = out.get("FitAnalysis")
    if not isinstance(analysis, dict):
        return "-"
    residual = analysis.get("ReducedKktResidual")
    residual = f"{residual:.3g}" if isinstance(residual, (int, float)) else "-"
    return f"{analysis.get('OverallScore', '-')}/{residual}"


def work(out):
    """The objective evaluations and iterations the answer reports
    ("-" where it has none)."""
    evaluations = (out.get("Evaluations") or {}).get("Func")
    iterations = out.get("Iterations")
    return (f"{int(evaluations) if isinstance(evaluations, (int, float)) else '-'}/"
            f"{int(iterations) if isinstance(iterations, (int, float)) else '-'}")


def answered_by(report):
    return {"opt_al": "AL", "opt_grg": "GR", "opt_nlp": "BA"}.get(
        (report or {}).get("ProgSubType"), "-")


def qp_text(p, mode, offset=0.0):
    if mode == "chain":
        return qp_family.program(p, offset=offset)
    return qp_family.program(p, mode, offset=offset)


def hs_text(p, mode, offset=0.0):
    if offset:
        p = dict(p, f=p["f"] + " + " + hs_problems.number(offset))
    if mode == "chain":
        return hs_problems.program(p)
    if mode == "BA":
        return hs_problems.program(p, "BA", finite=False)
    return hs_problems.program(p, mode)


def hs_answer(p, fns, report, seconds):
    out = (report or {}).get("Outputs") or {}
    x = out.get("Xopt")
    x = [float(v) if isinstance(v, (int, float)) else math.nan for v in x] \
        if isinstance(x, list) else None
    status, value, _ = judge(p, fns, x, out.get("Converged") is True)
    return status, value, seconds, answered_by(report), out.get("Reason"), work(out), fit(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", action="append", required=True, help="NAME=PORT")
    parser.add_argument("--sets", default="qp-small,qp-large,qp-bench,hs")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--tsv")
    parser.add_argument("--seeds", default="1-6",
                        help="the built families' seeds, as first-last (default 1-6)")
    parser.add_argument("--hs", default="all", choices=("all", "hs", "s306"),
                        help="which Hock-Schittkowski problems (hs_problems.problems)")
    parser.add_argument("--offsets", default="0",
                        help="constants added to every objective, comma-separated")
    parser.add_argument("--modes", default=",".join(MODES),
                        help="the engines forced and the chain, comma-separated")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    np.seterr(all="ignore")
    builds = [(name, Server(int(port))) for name, port in
              (s.split("=", 1) for s in args.server)]
    names = [name for name, _ in builds]
    sets = set(args.sets.split(","))
    first, last = (int(v) for v in args.seeds.split("-"))
    modes = tuple(m for m in MODES if m in args.modes.split(","))
    offsets = [float(v) for v in args.offsets.split(",")]
    rows = []  # (set, case, mode, {build: (status, f, seconds, engine, reason)})
    tsv = open(args.tsv, "w") if args.tsv else None

    def record(group, case, mode, answers):
        rows.append((group, case, mode, answers))
        if tsv:
            for name in names:
                status, value, seconds, engine, reason, effort, check = answers[name]
                print("\t".join([group, case, mode, name, status, f"{value:.17g}",
                                 f"{seconds:.6f}", engine, effort, check,
                                 str(reason).replace("\t", " ")]),
                      file=tsv, flush=True)

    for (case, p), offset in ((c, o) for c in qp_cases(sets, range(first, last + 1))
                              for o in offsets):
        group = tagged(group_of(case, p), offset)
        case = tagged(case, offset)
        for mode in modes:
            text = qp_text(p, mode, offset)
            answers = {}
            for name, server in builds:
                report, seconds = server.solve(text)
                answers[name] = qp_answer(p, report, seconds)
            if mode in TIMED and args.repeat > 1:
                times = {name: [answers[name][2]] for name in names}
                for _ in range(args.repeat - 1):
                    for name, server in builds:
                        times[name].append(server.solve(text)[1])
                for name in names:
                    s = answers[name]
                    answers[name] = s[:2] + (statistics.median(times[name]),) + s[3:]
            record(group, case, mode, answers)
        print(case, " ".join(f"{m}:" + "/".join(rows[k - len(modes)][3][n][0] for n in names)
                             for k, m in enumerate(modes)), flush=True)

    if "hs" in sets:
        for p, offset in ((p, o) for p in hs_problems.problems(args.hs) for o in offsets):
            fns = model(p)
            for mode in modes:
                text = hs_text(p, mode, offset)
                answers = {}
                for name, server in builds:
                    report, seconds = server.solve(text)
                    answers[name] = hs_answer(p, fns, report, seconds)
                record(tagged("hs", offset), tagged(p["name"], offset), mode, answers)
            print(tagged(p["name"], offset), " ".join(f"{m}:" + "/".join(rows[k - len(modes)][3][n][0]
                                                         for n in names)
                                      for k, m in enumerate(modes)), flush=True)

    summarise(rows, names, modes)


def summarise(rows, names, modes):
    print("\nTotals (yes / WRONG / lower / no) per set, engine and build:")
    groups = list(dict.fromkeys(r[0] for r in rows))
    for group in groups:
        for mode in modes:
            cells = []
            for name in names:
                statuses = [r[3][name][0] for r in rows if r[0] == group and r[2] == mode]
                cells.append(f"{name} {statuses.count('yes')}/{statuses.count('WRONG')}/"
                             f"{statuses.count('lower')}/{statuses.count('no')}")
            print(f"  {group:<9} {mode:<5} " + "  ".join(cells))

    print("\nEvery answer whose verdict differs between builds:")
    changed = 0
    for group, case, mode, answers in rows:
        if len({answers[n][0] for n in names}) > 1:
            changed += 1
            print(f"  {case} {mode}: " + "; ".join(
                f"{n} {answers[n][0]} f={answers[n][1]:.15g} by {answers[n][3]} "
                f"({answers[n][4]})" for n in names))
    print(f"  ({changed} changed)")

    print("\nAnswers with the same verdict whose f differs by more than 1e-9 relative:")
    for group, case, mode, answers in rows:
        values = [answers[n][1] for n in names]
        if len({answers[n][0] for n in names}) == 1 and all(math.isfinite(v) for v in values):
            if max(values) - min(values) > 1e-9 * max(1.0, max(abs(v) for v in values)):
                print(f"  {case} {mode} ({answers[names[0]][0]}): " + "; ".join(
                    f"{n} f={answers[n][1]:.15g}" for n in names))

    print("\nAnswers with the same verdict whose evaluations/iterations differ:")
    for group, case, mode, answers in rows:
        if len({answers[n][0] for n in names}) == 1 and len({answers[n][5] for n in names}) > 1:
            print(f"  {case} {mode} ({answers[names[0]][0]}): " + "; ".join(
                f"{n} {answers[n][5]}" for n in names))

    disowned(rows, names)

    for timed in TIMED:
        if timed in modes:
            times(rows, names, timed)


def disowned(rows, names, limit=1e-3):
    """Every "Converged" whose own report's KKT residual exceeds the limit:
    where the answer is right, the report's check took the point's active
    set wrongly; where it is not, the verdict and that check disagree."""
    print(f"\nConverged answers whose report's KKT residual exceeds {limit:g}:")
    for group, case, mode, answers in rows:
        for n in names:
            status, check = answers[n][0], answers[n][6]
            residual = check.split("/")[-1]
            if status != "no" and residual != "-" and float(residual) > limit:
                print(f"  {case} {mode} {n}: {status} (score/KKT residual {check})")


def times(rows, names, timed):
    print(f"\nTime of {timed} on the quadratic programs (ms, median), where every build solved:")
    print(f"  {'case':<16}" + "".join(f"{n:>12}" for n in names) +
          "".join(f"{n + '/' + names[0]:>16}" for n in names[1:]))
    logs = {n: [] for n in names[1:]}
    for group, case, mode, answers in rows:
        if mode != timed or group.startswith("hs") or "+" in group:
            continue
        if any(answers[n][0] != "yes" for n in names):
            continue
        t = [answers[n][2] * 1e3 for n in names]
        for k, n in enumerate(names[1:], 1):
            logs[n].append(math.log(t[k] / t[0]))
        print(f"  {case:<16}" + "".join(f"{v:12.2f}" for v in t) +
              "".join(f"{v / t[0]:16.3f}" for v in t[1:]))
    for n in names[1:]:
        if logs[n]:
            print(f"  geometric mean {n}/{names[0]}: {math.exp(statistics.mean(logs[n])):.3f}")


if __name__ == "__main__":
    main()
