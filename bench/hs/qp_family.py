"""A strictly convex quadratic program with many linear inequalities, built
around a known KKT point so that its optimum is known exactly:

  min 0.5 (x1 - c1)^2 + ... + 0.5 (xn - cn)^2
  subject to b_j - (a_j1 x1 + ... + a_jn xn) > 0, j = 1 .. m
  and -10 <= x_i <= 10, from x = 0.

The coefficients a are standard normal; x* is drawn inside the box; the
first m/4 rows are made active at x* (b_j = a_j.x*) with a positive
multiplier each, the others are left slack; c = x* + sum over active j of
lambda_j a_j makes x* stationary. The objective is strictly convex and the
feasible set convex, so x* is the only minimum, f* = 0.5 |x* - c|^2.

A fixed seed per size: the same program in every run and on every
machine (numpy's PCG64 stream is stable across versions)."""
import numpy as np

SIZES = ((20, 60), (40, 120), (60, 200))
SEED = 20261217


def problem(n, m, seed=SEED):
    rng = np.random.Generator(np.random.PCG64(seed + 1000 * n + m))
    a = rng.standard_normal((m, n))
    xstar = rng.uniform(-3.0, 3.0, n)
    active = m // 4
    lam = rng.uniform(0.5, 2.0, active)
    slack = rng.uniform(0.5, 3.0, m - active)
    # Rounded to the digits the program text carries, so that the text and
    # the numpy model are the same problem.
    a = np.round(a, 6)
    xstar = np.round(xstar, 6)
    b = a @ xstar
    b[active:] += slack
    b = np.round(b, 12)
    c = xstar + a[:active].T @ lam
    c = np.round(c, 12)
    return dict(n=n, m=m, a=a, b=b, c=c, xstar=xstar, lam=lam, active=active,
                lo=-10.0, hi=10.0, x0=np.zeros(n))


def linear(n, m, seed):
    """A linear program with a known unique optimum: n rows active at x*
    (independent with probability one) with positive multipliers, the
    others slack, and c = -(sum over active j of lambda_j a_j), so that x* is
    the vertex where the rows' normals hold c. Three-decimal rows, as a user
    would type them; x* and b exact in the text, so the optimum is the
    text's."""
    rng = np.random.Generator(np.random.PCG64(seed * 104729 + 1000 * n + m))
    a = np.round(rng.standard_normal((m, n)), 3)
    xstar = np.round(rng.uniform(-3.0, 3.0, n), 3)
    lam = rng.uniform(0.5, 2.0, n)
    slack = np.round(rng.uniform(0.5, 3.0, m - n), 3)
    b = a @ xstar
    b[n:] += slack
    b = np.round(b, 9)
    c = np.round(-(a[:n].T @ lam), 6)
    # The rounded c keeps x* optimal only if it still lies in the active
    # rows' cone: refit the multipliers on the rounded c.
    lam = np.linalg.solve(a[:n].T, -c)
    return dict(n=n, m=m, a=a, b=b, c=c, xstar=xstar, lam=lam, active=n,
                lo=-10.0, hi=10.0, x0=np.zeros(n), linear=True)


def refined(p):
    """x* and the multipliers made exact for the rounded b and c: the
    active rows' equations and stationarity solved together."""
    n, k = p["n"], p["active"]
    a_s = p["a"][:k]
    kkt = np.block([[np.eye(n), a_s.T], [a_s, np.zeros((k, k))]])
    rhs = np.concatenate([p["c"], p["b"][:k]])
    sol = np.linalg.solve(kkt, rhs)
    return sol[:n], sol[n:]


def fstar(p):
    if p.get("linear"):
        return float(np.dot(p["c"], p["xstar"]))
    x, _ = refined(p)
    return 0.5 * float(np.sum((x - p["c"]) ** 2))


def num(v):
    return repr(float(v))


def signed(coefficient, term, first):
    """One term of a sum with its sign written once: "+ 2*x1", "- 2*x1"."""
    text = f"{num(abs(coefficient))}*{term}"
    if first:
        return text if coefficient >= 0 else "-" + text
    return ("+ " if coefficient >= 0 else "- ") + text


def constant(offset):
    """The text a constant adds to an objective: nothing for 0."""
    return f" + {num(offset)}" if offset else ""


def program(p, hint=None, offset=0.0):
    """The program text; offset is a constant added to the objective, which
    moves no optimum."""
    n, m = p["n"], p["m"]
    lines = []
    if hint:
        lines.append(f"#@NlpSolver = {hint}")
    if p.get("linear"):
        terms = " ".join(signed(p["c"][i], f"x{i + 1}", i == 0) for i in range(n))
        lines.append("min: " + terms + constant(offset))
    else:
        squares = []
        for i in range(n):
            c = p["c"][i]
            squares.append(f"0.5*(x{i + 1} {'-' if c >= 0 else '+'} {num(abs(c))})^2")
        lines.append("min: " + " + ".join(squares) + constant(offset))
    for j in range(m):
        terms = " ".join(signed(p["a"][j, i], f"x{i + 1}", i == 0) for i in range(n))
        lines.append(f"{num(p['b'][j])} - ({terms}) > 0")
    lines += [f"x{i + 1} | 0 -10 10" for i in range(n)]
    return "\n".join(lines) + "\n"


def objective(p):
    c = p["c"]
    if p.get("linear"):
        return lambda x: float(np.dot(c, x))
    return lambda x: 0.5 * float(np.sum((x - c) ** 2))


def constraint(p):
    a, b = p["a"], p["b"]
    return {"type": "ineq", "fun": lambda x: b - a @ x}


def reached(p, x, tol=1e-6):
    """Feasible to tol and f within tol max(1, f*) of f*."""
    if x is None or len(x) != p["n"]:
        return False
    x = np.asarray(x, dtype=float)
    if not np.all(np.isfinite(x)):
        return False
    violation = max(0.0, float(np.max(p["a"] @ x - p["b"])),
                    float(np.max(np.abs(x)) - 10.0))
    f = objective(p)(x)
    target = fstar(p)
    return violation <= tol and abs(f - target) <= tol * max(1.0, abs(target))


if __name__ == "__main__":
    import sys
    n, m = (int(v) for v in sys.argv[1:3])
    sys.stdout.write(program(problem(n, m), sys.argv[3] if len(sys.argv) > 3 else None))
