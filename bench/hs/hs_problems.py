"""Hock-Schittkowski problems written once, for both sides of hs_compare.py.

Every problem is one dictionary: its number of variables follows from the
start; expressions use x1..xn, "^" for powers and the function names of the
program language (ln natural logarithm, sqrt, exp, sin, cos); they become
our program text as they stand and scipy's model through to_python().

  f      objective, minimised
  eq     equalities h(x) = 0
  ge     inequalities g(x) >= 0 (written "g > 0" in a program)
  lo, hi bounds, None where the book gives none
  x0     the book's start, moved into the bounds where the book's lies outside
  fstar  the published optimal value, xstar the published minimiser (or None)
  src    where fstar was published: HS81 is Hock & Schittkowski, "Test
         Examples for Nonlinear Programming Codes", Lecture Notes in Economics
         and Mathematical Systems 187, Springer 1981; S08 is Schittkowski, "An
         Updated Set of 306 Test Problems for Nonlinear Programming with
         Validated Optimal Solutions - User's Guide", University of Bayreuth
         2008, for the two problems whose 1981 value lies above the optimum.
  note   what a reader of the results should know (other local minima ...)

Left out: problems whose objective is a sum over data (HS25, HS57, HS105),
defined by iteration or tables (HS59, HS67, HS84-HS92, HS99), using the
normal distribution (HS68, HS69, HS70), or too long to transcribe without
the book at hand (HS101-HS103, HS107, HS109, HS111, HS115-HS119); HS8,
whose objective is constant. HS54, HS95-HS98, HS114 and the problems of
Schittkowski's second collection are in s306_problems.py, which problems()
adds (--set picks either).
"""
import math
import re

S2 = math.sqrt(2.0)
S3 = math.sqrt(3.0)
PI = "3.141592653589793"
N = None

ROSEN = "100*(x2 - x1^2)^2 + (1 - x1)^2"
HS104_F = "0.4*x1^0.67*x7^(-0.67) + 0.4*x2^0.67*x8^(-0.67) + 10 - x1 - x2"
HS83_G1 = "85.334407 + 0.0056858*x2*x5 + 0.0006262*x1*x4 - 0.0022053*x3*x5"
HS83_G2 = "80.51249 + 0.0071317*x2*x5 + 0.0029955*x1*x2 + 0.0021813*x3^2"
HS83_G3 = "9.300961 + 0.0047026*x3*x5 + 0.0012547*x1*x3 + 0.0019085*x3*x4"
HS93_A = "x1*x4*x5^2*(x1 + x2 + x3)"
HS93_B = "x2*x3*x6^2*(x1 + 1.57*x2 + x4)"
HS112_C = [-6.089, -17.164, -34.054, -5.914, -24.721, -14.986, -24.100, -10.708, -26.662,
           -22.179]
HS112_SUM = "(x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10)"


def hs74(a, fstar, xstar):
    return dict(
        f="3*x1 + 0.000001*x1^3 + 2*x2 + 0.000002*x2^3/3",
        ge=[f"x4 - x3 + {a}", f"x3 - x4 + {a}"],
        eq=["1000*sin(-x3 - 0.25) + 1000*sin(-x4 - 0.25) + 894.8 - x1",
            "1000*sin(x3 - 0.25) + 1000*sin(x3 - x4 - 0.25) + 894.8 - x2",
            "1000*sin(x4 - 0.25) + 1000*sin(x4 - x3 - 0.25) + 1294.8"],
        lo=[0, 0, -a, -a], hi=[1200, 1200, a, a], x0=[0, 0, 0, 0], fstar=fstar, xstar=xstar)


PROBLEMS = {
    "HS001": dict(f=ROSEN, lo=[N, -1.5], x0=[-2, 1], fstar=0, xstar=[1, 1]),
    "HS002": dict(f=ROSEN, lo=[N, 1.5], x0=[-2, 1.5], fstar=0.0504261879,
                  xstar=[1.224370749, 1.5],
                  note="start (-2, 1) moved into the bounds; a local minimum f = 4.9412293"
                       " at x1 = -1.2244 lies nearer the start"),
    "HS003": dict(f="x2 + 0.00001*(x2 - x1)^2", lo=[N, 0], x0=[10, 1], fstar=0, xstar=[0, 0]),
    "HS004": dict(f="(x1 + 1)^3/3 + x2", lo=[1, 0], x0=[1.125, 0.125], fstar=8 / 3,
                  xstar=[1, 0]),
    "HS005": dict(f="sin(x1 + x2) + (x1 - x2)^2 - 1.5*x1 + 2.5*x2 + 1", lo=[-1.5, -3],
                  hi=[4, 3], x0=[0, 0], fstar=-S3 / 2 - math.pi / 3,
                  xstar=[0.5 - math.pi / 3, -0.5 - math.pi / 3]),
    "HS006": dict(f="(1 - x1)^2", eq=["10*(x2 - x1^2)"], x0=[-1.2, 1], fstar=0, xstar=[1, 1]),
    "HS007": dict(f="ln(1 + x1^2) - x2", eq=["(1 + x1^2)^2 + x2^2 - 4"], x0=[2, 2],
                  fstar=-S3, xstar=[0, S3]),
    "HS009": dict(f=f"sin({PI}*x1/12)*cos({PI}*x2/16)", eq=["4*x1 - 3*x2"], x0=[0, 0],
                  fstar=-0.5, xstar=[-3, -4], note="minimisers (12k-3, 16k-4) for every integer k"),
    "HS010": dict(f="x1 - x2", ge=["-3*x1^2 + 2*x1*x2 - x2^2 + 1"], x0=[-10, 10], fstar=-1,
                  xstar=[0, 1]),
    "HS011": dict(f="(x1 - 5)^2 + x2^2 - 25", ge=["-x1^2 + x2"], x0=[4.9, 0.1],
                  fstar=-8.498464223),
    "HS012": dict(f="0.5*x1^2 + x2^2 - x1*x2 - 7*x1 - 7*x2", ge=["25 - 4*x1^2 - x2^2"],
                  x0=[0, 0], fstar=-30, xstar=[2, 3]),
    "HS013": dict(f="(x1 - 2)^2 + x2^2", ge=["(1 - x1)^3 - x2"], lo=[0, 0], x0=[0, 0],
                  fstar=1, xstar=[1, 0],
                  note="start (-2, -2) moved into the bounds; no constraint qualification at x*"),
    "HS014": dict(f="(x1 - 2)^2 + (x2 - 1)^2", eq=["x1 - 2*x2 + 1"],
                  ge=["-0.25*x1^2 - x2^2 + 1"], x0=[2, 2], fstar=9 - 2.875 * math.sqrt(7),
                  xstar=[(math.sqrt(7) - 1) / 2, (math.sqrt(7) + 1) / 4]),
    "HS015": dict(f=ROSEN, ge=["x1*x2 - 1", "x1 + x2^2"], hi=[0.5, N], x0=[-2, 1], fstar=306.5,
                  xstar=[0.5, 2]),
    "HS016": dict(f=ROSEN, ge=["x1 + x2^2", "x1^2 + x2"], lo=[-2, N], hi=[0.5, 1], x0=[-2, 1],
                  fstar=0.25, xstar=[0.5, 0.25],
                  note="a local minimum with f = 3.98206 lies on the way from the start"),
    "HS017": dict(f=ROSEN, ge=["x2^2 - x1", "x1^2 - x2"], lo=[-2, N], hi=[0.5, 1], x0=[-2, 1],
                  fstar=1, xstar=[0, 0]),
    "HS018": dict(f="0.01*x1^2 + x2^2", ge=["x1*x2 - 25", "x1^2 + x2^2 - 25"], lo=[2, 0],
                  hi=[50, 50], x0=[2, 2], fstar=5, xstar=[math.sqrt(250), math.sqrt(2.5)]),
    "HS019": dict(f="(x1 - 10)^3 + (x2 - 20)^3",
                  ge=["(x1 - 5)^2 + (x2 - 5)^2 - 100", "-(x2 - 5)^2 - (x1 - 6)^2 + 82.81"],
                  lo=[13, 0], hi=[100, 100], x0=[20.1, 5.84], fstar=-6961.81381,
                  xstar=[14.095, 0.84296079]),
    "HS020": dict(f=ROSEN, ge=["x1 + x2^2", "x1^2 + x2", "x1^2 + x2^2 - 1"], lo=[-0.5, N],
                  hi=[0.5, N], x0=[-0.5, 1], fstar=81.5 - 25 * S3, xstar=[0.5, S3 / 2],
                  note="start (-2, 1) moved into the bounds, where a local minimum"
                       " f = 40.19873 at x1 = -0.5 lies"),
    "HS021": dict(f="0.01*x1^2 + x2^2 - 100", ge=["10*x1 - x2 - 10"], lo=[2, -50], hi=[50, 50],
                  x0=[2, -1], fstar=-99.96, xstar=[2, 0],
                  note="start (-1, -1) moved into the bounds"),
    "HS022": dict(f="(x1 - 2)^2 + (x2 - 1)^2", ge=["-x1 - x2 + 2", "-x1^2 + x2"], x0=[2, 2],
                  fstar=1, xstar=[1, 1]),
    "HS023": dict(f="x1^2 + x2^2",
                  ge=["x1 + x2 - 1", "x1^2 + x2^2 - 1", "9*x1^2 + x2^2 - 9", "x1^2 - x2",
                      "x2^2 - x1"], lo=[-50, -50], hi=[50, 50], x0=[3, 1], fstar=2,
                  xstar=[1, 1], note="SLSQP from other starts also stops at f = 9.47214"),
    "HS024": dict(f=f"((x1 - 3)^2 - 9)*x2^3/(27*{S3!r})",
                  ge=[f"x1/{S3!r} - x2", f"x1 + {S3!r}*x2", f"-x1 - {S3!r}*x2 + 6"],
                  lo=[0, 0], x0=[1, 0.5], fstar=-1, xstar=[3, S3]),
    "HS026": dict(f="(x1 - x2)^2 + (x2 - x3)^4", eq=["(1 + x2^2)*x1 + x3^4 - 3"],
                  x0=[-2.6, 2, 2], fstar=0, xstar=[1, 1, 1]),
    "HS027": dict(f="0.01*(x1 - 1)^2 + (x2 - x1^2)^2", eq=["x1 + x3^2 + 1"], x0=[2, 2, 2],
                  fstar=0.04, xstar=[-1, 1, 0]),
    "HS028": dict(f="(x1 + x2)^2 + (x2 + x3)^2", eq=["x1 + 2*x2 + 3*x3 - 1"], x0=[-4, 1, 1],
                  fstar=0, xstar=[0.5, -0.5, 0.5]),
    "HS029": dict(f="-x1*x2*x3", ge=["-x1^2 - 2*x2^2 - 4*x3^2 + 48"], x0=[1, 1, 1],
                  fstar=-16 * S2, xstar=[4, 2 * S2, 2]),
    "HS030": dict(f="x1^2 + x2^2 + x3^2", ge=["x1^2 + x2^2 - 1"], lo=[1, -10, -10],
                  hi=[10, 10, 10], x0=[1, 1, 1], fstar=1, xstar=[1, 0, 0]),
    "HS031": dict(f="9*x1^2 + x2^2 + 9*x3^2", ge=["x1*x2 - 1"], lo=[-10, 1, -10],
                  hi=[10, 10, 1], x0=[1, 1, 1], fstar=6, xstar=[1 / S3, S3, 0]),
    "HS032": dict(f="(x1 + 3*x2 + x3)^2 + 4*(x1 - x2)^2", ge=["6*x2 + 4*x3 - x1^3 - 3"],
                  eq=["1 - x1 - x2 - x3"], lo=[0, 0, 0], x0=[0.1, 0.7, 0.2], fstar=1,
                  xstar=[0, 0, 1]),
    "HS033": dict(f="(x1 - 1)*(x1 - 2)*(x1 - 3) + x3",
                  ge=["x3^2 - x1^2 - x2^2", "x1^2 + x2^2 + x3^2 - 4"], lo=[0, 0, 0],
                  hi=[N, N, 5], x0=[0, 0, 3], fstar=S2 - 6, xstar=[0, S2, S2],
                  note="(0, 0, 2), f = -4, is a KKT point but no minimum"),
    "HS034": dict(f="-x1", ge=["x2 - exp(x1)", "x3 - exp(x2)"], lo=[0, 0, 0],
                  hi=[100, 100, 10], x0=[0, 1.05, 2.9], fstar=-math.log(math.log(10)),
                  xstar=[math.log(math.log(10)), math.log(10), 10]),
    "HS035": dict(f="9 - 8*x1 - 6*x2 - 4*x3 + 2*x1^2 + 2*x2^2 + x3^2 + 2*x1*x2 + 2*x1*x3",
                  ge=["3 - x1 - x2 - 2*x3"], lo=[0, 0, 0], x0=[0.5, 0.5, 0.5], fstar=1 / 9,
                  xstar=[4 / 3, 7 / 9, 4 / 9]),
    "HS036": dict(f="-x1*x2*x3", ge=["72 - x1 - 2*x2 - 2*x3"], lo=[0, 0, 0], hi=[20, 11, 42],
                  x0=[10, 10, 10], fstar=-3300, xstar=[20, 11, 15]),
    "HS037": dict(f="-x1*x2*x3", ge=["72 - x1 - 2*x2 - 2*x3", "x1 + 2*x2 + 2*x3"],
                  lo=[0, 0, 0], hi=[42, 42, 42], x0=[10, 10, 10], fstar=-3456,
                  xstar=[24, 12, 12], note="the origin, f = 0, is stationary but no minimum"),
    "HS038": dict(f="100*(x2 - x1^2)^2 + (1 - x1)^2 + 90*(x4 - x3^2)^2 + (1 - x3)^2"
                    " + 10.1*((x2 - 1)^2 + (x4 - 1)^2) + 19.8*(x2 - 1)*(x4 - 1)",
                  lo=[-10] * 4, hi=[10] * 4, x0=[-3, -1, -3, -1], fstar=0, xstar=[1, 1, 1, 1]),
    "HS039": dict(f="-x1", eq=["x2 - x1^3 - x3^2", "x1^2 - x2 - x4^2"], x0=[2, 2, 2, 2],
                  fstar=-1, xstar=[1, 1, 0, 0]),
    "HS040": dict(f="-x1*x2*x3*x4", eq=["x1^3 + x2^2 - 1", "x1^2*x4 - x3", "x4^2 - x2"],
                  x0=[0.8] * 4, fstar=-0.25,
                  xstar=[2 ** (-1 / 3), 2 ** (-1 / 2), 2 ** (-11 / 12), 2 ** (-1 / 4)]),
    "HS041": dict(f="2 - x1*x2*x3", eq=["x1 + 2*x2 + 2*x3 - x4"], lo=[0, 0, 0, 0],
                  hi=[1, 1, 1, 2], x0=[1, 1, 1, 2], fstar=52 / 27, xstar=[2 / 3, 1 / 3, 1 / 3, 2],
                  note="start (2, 2, 2, 2) moved into the bounds"),
    "HS042": dict(f="(x1 - 1)^2 + (x2 - 2)^2 + (x3 - 3)^2 + (x4 - 4)^2",
                  eq=["x1 - 2", "x3^2 + x4^2 - 2"], x0=[1, 1, 1, 1], fstar=28 - 10 * S2,
                  xstar=[2, 2, 0.6 * S2, 0.8 * S2]),
    "HS043": dict(f="x1^2 + x2^2 + 2*x3^2 + x4^2 - 5*x1 - 5*x2 - 21*x3 + 7*x4",
                  ge=["8 - x1^2 - x2^2 - x3^2 - x4^2 - x1 + x2 - x3 + x4",
                      "10 - x1^2 - 2*x2^2 - x3^2 - 2*x4^2 + x1 + x4",
                      "5 - 2*x1^2 - x2^2 - x3^2 - 2*x1 + x2 + x4"],
                  x0=[0, 0, 0, 0], fstar=-44, xstar=[0, 1, 2, -1]),
    "HS044": dict(f="x1 - x2 - x3 - x1*x3 + x1*x4 + x2*x3 - x2*x4",
                  ge=["8 - x1 - 2*x2", "12 - 4*x1 - x2", "12 - 3*x1 - 4*x2", "8 - 2*x3 - x4",
                      "8 - x3 - 2*x4", "5 - x3 - x4"], lo=[0] * 4, x0=[0] * 4, fstar=-15,
                  xstar=[0, 3, 0, 4], note="other local minima, e.g. f = -13"),
    "HS045": dict(f="2 - x1*x2*x3*x4*x5/120", lo=[0] * 5, hi=[1, 2, 3, 4, 5], x0=[1, 2, 2, 2, 2],
                  fstar=1, xstar=[1, 2, 3, 4, 5], note="start (2, ..., 2) moved into the bounds"),
    "HS046": dict(f="(x1 - x2)^2 + (x3 - 1)^2 + (x4 - 1)^4 + (x5 - 1)^6",
                  eq=["x1^2*x4 + sin(x4 - x5) - 1", "x2 + x3^4*x4^2 - 2"],
                  x0=[S2 / 2, 1.75, 0.5, 2, 2], fstar=0, xstar=[1] * 5),
    "HS047": dict(f="(x1 - x2)^2 + (x2 - x3)^3 + (x3 - x4)^4 + (x4 - x5)^4",
                  eq=["x1 + x2^2 + x3^3 - 3", "x2 - x3^2 + x4 - 1", "x1*x5 - 1"],
                  x0=[2, S2, -1, 2 - S2, 0.5], fstar=0, xstar=[1] * 5,
                  note="(x2 - x3)^3 lets feasible points go below the published f*"),
    "HS048": dict(f="(x1 - 1)^2 + (x2 - x3)^2 + (x4 - x5)^2",
                  eq=["x1 + x2 + x3 + x4 + x5 - 5", "x3 - 2*(x4 + x5) + 3"],
                  x0=[3, 5, -3, 2, -2], fstar=0, xstar=[1] * 5),
    "HS049": dict(f="(x1 - x2)^2 + (x3 - 1)^2 + (x4 - 1)^4 + (x5 - 1)^6",
                  eq=["x1 + x2 + x3 + 4*x4 - 7", "x3 + 5*x5 - 6"], x0=[10, 7, 2, -3, 0.8],
                  fstar=0, xstar=[1] * 5),
    "HS050": dict(f="(x1 - x2)^2 + (x2 - x3)^2 + (x3 - x4)^4 + (x4 - x5)^2",
                  eq=["x1 + 2*x2 + 3*x3 - 6", "x2 + 2*x3 + 3*x4 - 6", "x3 + 2*x4 + 3*x5 - 6"],
                  x0=[35, -31, 11, 5, -5], fstar=0, xstar=[1] * 5),
    "HS051": dict(f="(x1 - x2)^2 + (x2 + x3 - 2)^2 + (x4 - 1)^2 + (x5 - 1)^2",
                  eq=["x1 + 3*x2 - 4", "x3 + x4 - 2*x5", "x2 - x5"], x0=[2.5, 0.5, 2, -1, 0.5],
                  fstar=0, xstar=[1] * 5),
    "HS052": dict(f="(4*x1 - x2)^2 + (x2 + x3 - 2)^2 + (x4 - 1)^2 + (x5 - 1)^2",
                  eq=["x1 + 3*x2", "x3 + x4 - 2*x5", "x2 - x5"], x0=[2] * 5, fstar=1859 / 349,
                  xstar=[v / 349 for v in (-33, 11, 180, -158, 11)]),
    "HS053": dict(f="(x1 - x2)^2 + (x2 + x3 - 2)^2 + (x4 - 1)^2 + (x5 - 1)^2",
                  eq=["x1 + 3*x2", "x3 + x4 - 2*x5", "x2 - x5"], lo=[-10] * 5, hi=[10] * 5,
                  x0=[2] * 5, fstar=176 / 43, xstar=[v / 43 for v in (-33, 11, 27, -5, 11)]),
    "HS055": dict(f="x1 + 2*x2 + 4*x5 + exp(x1*x4)",
                  eq=["x1 + 2*x2 + 5*x5 - 6", "x1 + x2 + x3 - 3", "x4 + x5 + x6 - 2",
                      "x1 + x4 - 1", "x2 + x5 - 2", "x3 + x6 - 2"],
                  lo=[0] * 6, hi=[1, N, N, 1, N, N], x0=[1, 2, 0, 0, 0, 2], fstar=19 / 3,
                  xstar=[0, 4 / 3, 5 / 3, 1, 2 / 3, 1 / 3],
                  note="six equalities of rank five; their line holds a second local"
                       " minimum, f = 20/3 at x1 = 1"),
    "HS056": dict(f="-x1*x2*x3",
                  eq=["x1 - 4.2*sin(x4)^2", "x2 - 4.2*sin(x5)^2", "x3 - 4.2*sin(x6)^2",
                      "x1 + 2*x2 + 2*x3 - 7.2*sin(x7)^2"],
                  x0=[1, 1, 1] + [math.asin(math.sqrt(1 / 4.2))] * 3
                  + [math.asin(math.sqrt(5 / 7.2))],
                  fstar=-3.456,
                  xstar=[2.4, 1.2, 1.2, 0.857072, 0.5639034, 0.5639034, math.pi / 2]),
    "HS060": dict(f="(x1 - 1)^2 + (x1 - x2)^2 + (x2 - x3)^4",
                  eq=[f"x1*(1 + x2^2) + x3^4 - 4 - 3*{S2!r}"], lo=[-10] * 3, hi=[10] * 3,
                  x0=[2, 2, 2], fstar=0.03256820025),
    "HS061": dict(f="4*x1^2 + 2*x2^2 + 2*x3^2 - 33*x1 + 16*x2 - 24*x3",
                  eq=["3*x1 - 2*x2^2 - 7", "4*x1 - x3^2 - 11"], x0=[0, 0, 0],
                  fstar=-143.6461422, xstar=[5.326770157, -2.118998639, 3.210464239]),
    "HS062": dict(f="-32.174*(255*ln((x1 + x2 + x3 + 0.03)/(0.09*x1 + x2 + x3 + 0.03))"
                    " + 280*ln((x2 + x3 + 0.03)/(0.07*x2 + x3 + 0.03))"
                    " + 290*ln((x3 + 0.03)/(0.13*x3 + 0.03)))",
                  eq=["x1 + x2 + x3 - 1"], lo=[0] * 3, hi=[1] * 3, x0=[0.7, 0.2, 0.1],
                  fstar=-26272.51448, xstar=[0.6178126908, 0.328202223, 0.05398508606]),
    "HS063": dict(f="1000 - x1^2 - 2*x2^2 - x3^2 - x1*x2 - x1*x3",
                  eq=["8*x1 + 14*x2 + 7*x3 - 56", "x1^2 + x2^2 + x3^2 - 25"], lo=[0] * 3,
                  x0=[2, 2, 2], fstar=961.7151721,
                  xstar=[3.512118414, 0.2169881741, 3.552174034]),
    "HS064": dict(f="5*x1 + 50000/x1 + 20*x2 + 72000/x2 + 10*x3 + 144000/x3",
                  ge=["1 - 4/x1 - 32/x2 - 120/x3"], lo=[0.00001] * 3, x0=[1, 1, 1],
                  fstar=6299.842428, xstar=[108.7347175, 85.12613942, 204.3247078]),
    "HS065": dict(f="(x1 - x2)^2 + (x1 + x2 - 10)^2/9 + (x3 - 5)^2",
                  ge=["48 - x1^2 - x2^2 - x3^2"], lo=[-4.5, -4.5, -5], hi=[4.5, 4.5, 5],
                  x0=[-4.5, 4.5, 0], fstar=0.9535288567,
                  xstar=[3.650461821, 3.650461821, 4.6204170507],
                  note="start (-5, 5, 0) moved into the bounds"),
    "HS066": dict(f="0.2*x3 - 0.8*x1", ge=["x2 - exp(x1)", "x3 - exp(x2)"], lo=[0] * 3,
                  hi=[100, 100, 10], x0=[0, 1.05, 2.9], fstar=0.5181632741,
                  xstar=[0.1841264879, 1.202167873, 3.327322322]),
    "HS071": dict(f="x1*x4*(x1 + x2 + x3) + x3", eq=["x1^2 + x2^2 + x3^2 + x4^2 - 40"],
                  ge=["x1*x2*x3*x4 - 25"], lo=[1] * 4, hi=[5] * 4, x0=[1, 5, 5, 1],
                  fstar=17.0140173, xstar=[1, 4.7429994, 3.8211503, 1.3794082]),
    "HS072": dict(f="1 + x1 + x2 + x3 + x4",
                  ge=["0.0401 - 4/x1 - 2.25/x2 - 1/x3 - 0.25/x4",
                      "0.010085 - 0.16/x1 - 0.36/x2 - 0.64/x3 - 0.64/x4"],
                  lo=[0.001] * 4, hi=[400000, 300000, 200000, 100000], x0=[1] * 4,
                  fstar=727.67937, xstar=[193.4071, 179.5475, 185.0186, 168.7062]),
    "HS073": dict(f="24.55*x1 + 26.75*x2 + 39*x3 + 40.5*x4",
                  ge=["2.3*x1 + 5.6*x2 + 11.1*x3 + 1.3*x4 - 5",
                      "12*x1 + 11.9*x2 + 41.8*x3 + 52.1*x4 - 21"
                      " - 1.645*sqrt(0.28*x1^2 + 0.19*x2^2 + 20.5*x3^2 + 0.62*x4^2)"],
                  eq=["x1 + x2 + x3 + x4 - 1"], lo=[0] * 4, x0=[1] * 4, fstar=29.894378,
                  xstar=[0.6355216, 0, 0.3127019, 0.05177655]),
    "HS074": hs74(0.55, 5126.4981, [679.9453, 1026.067, 0.1188764, -0.3962336]),
    "HS075": hs74(0.48, 5174.4129, None),
    "HS076": dict(f="x1^2 + 0.5*x2^2 + x3^2 + 0.5*x4^2 - x1*x3 + x3*x4 - x1 - 3*x2 + x3 - x4",
                  ge=["5 - x1 - 2*x2 - x3 - x4", "4 - 3*x1 - x2 - 2*x3 + x4",
                      "x2 + 4*x3 - 1.5"], lo=[0] * 4, x0=[0.5] * 4, fstar=-4.681818181,
                  xstar=[0.2727273, 2.090909, 0, 0.5454545]),
    "HS077": dict(f="(x1 - 1)^2 + (x1 - x2)^2 + (x3 - 1)^2 + (x4 - 1)^4 + (x5 - 1)^6",
                  eq=[f"x1^2*x4 + sin(x4 - x5) - 2*{S2!r}", f"x2 + x3^4*x4^2 - 8 - {S2!r}"],
                  x0=[2] * 5, fstar=0.24150513,
                  xstar=[1.166172, 1.182111, 1.380257, 1.506036, 0.6109203],
                  note="SLSQP from other starts also stops at f = 4.60256, 5.53336, 9.90876"),
    "HS078": dict(f="x1*x2*x3*x4*x5",
                  eq=["x1^2 + x2^2 + x3^2 + x4^2 + x5^2 - 10", "x2*x3 - 5*x4*x5",
                      "x1^3 + x2^3 + 1"], x0=[-2, 1.5, 2, -1, -1], fstar=-2.91970041,
                  xstar=[-1.717142, 1.595708, 1.827248, -0.7636429, -0.7636435]),
    "HS079": dict(f="(x1 - 1)^2 + (x1 - x2)^2 + (x2 - x3)^2 + (x3 - x4)^4 + (x4 - x5)^4",
                  eq=[f"x1 + x2^2 + x3^3 - 2 - 3*{S2!r}", f"x2 - x3^2 + x4 + 2 - 2*{S2!r}",
                      "x1*x5 - 2"], x0=[2] * 5, fstar=0.0787768209,
                  xstar=[1.191127, 1.362603, 1.472818, 1.635017, 1.679081]),
    "HS080": dict(f="exp(x1*x2*x3*x4*x5)",
                  eq=["x1^2 + x2^2 + x3^2 + x4^2 + x5^2 - 10", "x2*x3 - 5*x4*x5",
                      "x1^3 + x2^3 + 1"], lo=[-2.3, -2.3, -3.2, -3.2, -3.2],
                  hi=[2.3, 2.3, 3.2, 3.2, 3.2], x0=[-2, 2, 2, -1, -1], fstar=0.0539498478,
                  xstar=[-1.717143, 1.595709, 1.827247, -0.7636413, -0.7636450]),
    "HS081": dict(f="exp(x1*x2*x3*x4*x5) - 0.5*(x1^3 + x2^3 + 1)^2",
                  eq=["x1^2 + x2^2 + x3^2 + x4^2 + x5^2 - 10", "x2*x3 - 5*x4*x5",
                      "x1^3 + x2^3 + 1"], lo=[-2.3, -2.3, -3.2, -3.2, -3.2],
                  hi=[2.3, 2.3, 3.2, 3.2, 3.2], x0=[-2, 2, 2, -1, -1], fstar=0.0539498478,
                  xstar=[-1.717143, 1.595709, 1.827247, -0.7636413, -0.7636450],
                  note="SLSQP from other starts also stops at f = 1 and f = 0.43885"),
    "HS083": dict(f="5.3578547*x3^2 + 0.8356891*x1*x5 + 37.293239*x1 - 40792.141",
                  ge=[HS83_G1, f"92 - ({HS83_G1})", f"{HS83_G2} - 90", f"110 - ({HS83_G2})",
                      f"{HS83_G3} - 20", f"25 - ({HS83_G3})"],
                  lo=[78, 33, 27, 27, 27], hi=[102, 45, 45, 45, 45], x0=[78, 33, 27, 27, 27],
                  fstar=-30665.53867, xstar=[78, 33, 29.99526, 45, 36.77581]),
    "HS093": dict(f=f"0.0204*x1*x4*(x1 + x2 + x3) + 0.0187*x2*x3*(x1 + 1.57*x2 + x4)"
                    f" + 0.0607*{HS93_A} + 0.0437*{HS93_B}",
                  ge=["0.001*x1*x2*x3*x4*x5*x6 - 2.07",
                      f"1 - 0.00062*{HS93_A} - 0.00058*{HS93_B}"],
                  lo=[0] * 6, x0=[5.54, 4.4, 12.02, 11.82, 0.702, 0.852], fstar=135.075961,
                  xstar=[5.332666, 4.656744, 10.43299, 12.08230, 0.7526074, 0.8786508]),
    "HS100": dict(f="(x1 - 10)^2 + 5*(x2 - 12)^2 + x3^4 + 3*(x4 - 11)^2 + 10*x5^6 + 7*x6^2"
                    " + x7^4 - 4*x6*x7 - 10*x6 - 8*x7",
                  ge=["127 - 2*x1^2 - 3*x2^4 - x3 - 4*x4^2 - 5*x5",
                      "282 - 7*x1 - 3*x2 - 10*x3^2 - x4 + x5",
                      "196 - 23*x1 - x2^2 - 6*x6^2 + 8*x7",
                      "-4*x1^2 - x2^2 + 3*x1*x2 - 2*x3^2 - 5*x6 + 11*x7"],
                  x0=[1, 2, 0, 4, 0, 1, 1], fstar=680.6300573,
                  xstar=[2.330499, 1.951372, -0.4775414, 4.365726, -0.6244870, 1.038131,
                         1.594227]),
    "HS104": dict(f=HS104_F,
                  ge=["1 - 0.0588*x5*x7 - 0.1*x1", "1 - 0.0588*x6*x8 - 0.1*x1 - 0.1*x2",
                      "1 - 4*x3/x5 - 2*x3^(-0.71)/x5 - 0.0588*x3^(-1.3)*x7",
                      "1 - 4*x4/x6 - 2*x4^(-0.71)/x6 - 0.0588*x4^(-1.3)*x8",
                      f"{HS104_F} - 1", f"4.2 - ({HS104_F})"],
                  lo=[0.1] * 8, hi=[10] * 8, x0=[6, 3, 0.4, 0.2, 6, 6, 1, 0.5],
                  fstar=3.9511634396,
                  xstar=[6.465114, 2.232709, 0.6673975, 0.5957564, 5.932676, 5.527235,
                         1.013322, 0.4006682]),
    "HS106": dict(f="x1 + x2 + x3",
                  ge=["1 - 0.0025*(x4 + x6)", "1 - 0.0025*(x5 + x7 - x4)", "1 - 0.01*(x8 - x5)",
                      "x1*x6 - 833.33252*x4 - 100*x1 + 83333.333",
                      "x2*x7 - 1250*x5 - x2*x4 + 1250*x4", "x3*x8 - 1250000 - x3*x5 + 2500*x5"],
                  lo=[100, 1000, 1000, 10, 10, 10, 10, 10],
                  hi=[10000, 10000, 10000, 1000, 1000, 1000, 1000, 1000],
                  x0=[5000, 5000, 5000, 200, 350, 150, 225, 425], fstar=7049.24802052867,
                  src="S08",
                  note="the 1981 book's 7049.330923 lies above the optimum"),
    "HS108": dict(f="-0.5*(x1*x4 - x2*x3 + x3*x9 - x5*x9 + x5*x8 - x6*x7)",
                  ge=["1 - x3^2 - x4^2", "1 - x9^2", "1 - x5^2 - x6^2", "1 - x1^2 - (x2 - x9)^2",
                      "1 - (x1 - x5)^2 - (x2 - x6)^2", "1 - (x1 - x7)^2 - (x2 - x8)^2",
                      "1 - (x3 - x5)^2 - (x4 - x6)^2", "1 - (x3 - x7)^2 - (x4 - x8)^2",
                      "1 - x7^2 - (x8 - x9)^2", "x1*x4 - x2*x3", "x3*x9", "-x5*x9",
                      "x5*x8 - x6*x7"],
                  lo=[N] * 8 + [0], x0=[1] * 9, fstar=-S3 / 2,
                  note="hexagon of largest area; SLSQP from other starts also stops at"
                       " f = -0.5 and -0.675"),
    "HS110": dict(f=" + ".join(f"ln(x{i} - 2)^2 + ln(10 - x{i})^2" for i in range(1, 11))
                  + " - (" + "*".join(f"x{i}" for i in range(1, 11)) + ")^0.2",
                  lo=[2.001] * 10, hi=[9.999] * 10, x0=[9] * 10, fstar=-45.77846971,
                  xstar=[9.35025655] * 10),
    "HS112": dict(f=" + ".join(f"x{j + 1}*(ln(x{j + 1}/{HS112_SUM}) - {-c})"
                               for j, c in enumerate(HS112_C)),
                  eq=["x1 + 2*x2 + 2*x3 + x6 + x10 - 2", "x4 + 2*x5 + x6 + x7 - 1",
                      "x3 + x7 + x8 + 2*x9 + x10 - 1"],
                  lo=[0.000001] * 10, x0=[0.1] * 10, fstar=-47.76109026, src="S08",
                  note="the 1981 book's -47.707579 and its x* lie above the optimum"),
    "HS113": dict(f="x1^2 + x2^2 + x1*x2 - 14*x1 - 16*x2 + (x3 - 10)^2 + 4*(x4 - 5)^2"
                    " + (x5 - 3)^2 + 2*(x6 - 1)^2 + 5*x7^2 + 7*(x8 - 11)^2 + 2*(x9 - 10)^2"
                    " + (x10 - 7)^2 + 45",
                  ge=["105 - 4*x1 - 5*x2 + 3*x7 - 9*x8", "-10*x1 + 8*x2 + 17*x7 - 2*x8",
                      "8*x1 - 2*x2 - 5*x9 + 2*x10 + 12",
                      "-3*(x1 - 2)^2 - 4*(x2 - 3)^2 - 2*x3^2 + 7*x4 + 120",
                      "-5*x1^2 - 8*x2 - (x3 - 6)^2 + 2*x4 + 40",
                      "-0.5*(x1 - 8)^2 - 2*(x2 - 4)^2 - 3*x5^2 + x6 + 30",
                      "-x1^2 - 2*(x2 - 2)^2 + 2*x1*x2 - 14*x5 + 6*x6",
                      "3*x1 - 6*x2 - 12*(x9 - 8)^2 + 7*x10"],
                  x0=[2, 3, 5, 5, 1, 2, 7, 3, 6, 10], fstar=24.3062091,
                  xstar=[2.171996, 2.363683, 8.773926, 5.095984, 0.9906548, 1.430574,
                         1.321644, 9.828726, 8.280092, 8.375927]),
}


def problems(which="all"):
    """The problems in number order, each completed with n, bounds lists and
    source: "hs" those written here, "s306" those of s306_problems.py, "all"
    both."""
    import s306_problems
    chosen = {}
    if which in ("all", "hs"):
        chosen.update(PROBLEMS)
    if which in ("all", "s306"):
        chosen.update(s306_problems.PROBLEMS)
    out = []
    for name in sorted(chosen):
        p = dict(chosen[name])
        n = len(p["x0"])
        p["name"] = name
        p["n"] = n
        p.setdefault("eq", [])
        p.setdefault("ge", [])
        p["lo"] = list(p.get("lo") or [N] * n)
        p["hi"] = list(p.get("hi") or [N] * n)
        p.setdefault("xstar", None)
        p.setdefault("src", "HS81")
        p.setdefault("note", "")
        assert len(p["lo"]) == n and len(p["hi"]) == n, name
        # Our programs refuse a start outside its bounds.
        assert all((lo is None or lo <= v) and (hi is None or v <= hi)
                   for v, lo, hi in zip(p["x0"], p["lo"], p["hi"])), name
        out.append(p)
    return out


def wide_box(p):
    """A finite stand-in for an open bound: ten times the largest start or
    published coordinate, at least 100, so the box never touches the optimum."""
    scale = max([abs(v) for v in p["x0"]] + [abs(v) for v in (p["xstar"] or [])])
    return max(100.0, 10 * scale)


def number(v):
    """Plain decimal text our program reader takes (no exponent)."""
    text = repr(float(v))
    if "e" in text or "E" in text:
        text = f"{float(v):.17f}".rstrip("0").rstrip(".")
    return text[:-2] if text.endswith(".0") else text


def program(p, hint=None, finite=True):
    """Our program text. finite: open bounds become the wide box (AL and GR
    require finite bounds, and the chain starts with AL)."""
    lines = []
    if hint:
        lines.append(f"#@NlpSolver = {hint}")
    lines.append("min: " + p["f"])
    lines += [g + " = 0" for g in p["eq"]]
    lines += [g + " > 0" for g in p["ge"]]
    box = wide_box(p)
    for i in range(p["n"]):
        lo, hi = p["lo"][i], p["hi"][i]
        if finite:
            lo = -box if lo is None else lo
            hi = box if hi is None else hi
        x0 = number(p["x0"][i])
        if lo is None and hi is None:
            lines.append(f"x{i + 1} | {x0}")
        else:
            lo_text = "-Infinity" if lo is None else number(lo)
            hi_text = "" if hi is None else " " + number(hi)
            lines.append(f"x{i + 1} | {x0} {lo_text}{hi_text}")
    return "\n".join(lines) + "\n"


PY_NAMES = {"ln": "log", "sqrt": "sqrt", "exp": "exp", "sin": "sin", "cos": "cos"}


def to_python(expr):
    """The same expression as Python source over x[0..n-1]."""
    text = expr.replace("^", "**")
    text = re.sub(r"\bx(\d+)\b", lambda m: f"x[{int(m.group(1)) - 1}]", text)
    for ours, theirs in PY_NAMES.items():
        text = re.sub(rf"\b{ours}\(", f"_m.{theirs}(", text)
    return text


def compile_expr(expr):
    return eval("lambda x: " + to_python(expr), {"_m": math})  # noqa: S307 (own text)
