"""More published problems for hs_compare.py, written as hs_problems.py
writes its own (same keys, same expression language).

Sources:
  HS81  Hock & Schittkowski, "Test Examples for Nonlinear Programming
        Codes", Lecture Notes in Economics and Mathematical Systems 187,
        Springer 1981: HS54, HS95-HS98, HS114, which hs_problems.py leaves
        out.
  S87   Schittkowski, "More Test Examples for Nonlinear Programming Codes",
        Lecture Notes in Economics and Mathematical Systems 282, Springer
        1987: the TP problems (numbers 201 onwards).
Every optimum written here (fstar, and xstar where given) is the one of
Schittkowski's validated 306 set ("An Updated Set of 306 Test Problems for
Nonlinear Programming with Validated Optimal Solutions", University of
Bayreuth 2008, and its problem file): the published value, not one any
solver here produced. Bounds and starts are the published ones.
"""
import math

N = None
S2 = math.sqrt(2.0)
S3 = math.sqrt(3.0)


def _expand(text):
    """A Fortran DATA list ("2*50" is 50 twice) as numbers."""
    out = []
    for token in text.replace("\n", " ").split(","):
        token = token.strip()
        if "*" in token:
            count, value = token.split("*")
            out += [float(value)] * int(count)
        elif token:
            out.append(float(token))
    return out


def _hs95(b, fstar, xstar):
    """HS95-HS98: one model, four right-hand sides."""
    return dict(
        f="4.3*x1 + 31.8*x2 + 63.3*x3 + 15.8*x4 + 68.5*x5 + 4.7*x6",
        ge=[f"17.1*x1 + 38.2*x2 + 204.2*x3 + 212.3*x4 + 623.4*x5 + 1495.5*x6 - 169*x1*x3"
            f" - 3580*x3*x5 - 3810*x4*x5 - 18500*x4*x6 - 24300*x5*x6 - ({b[0]})",
            f"17.9*x1 + 36.8*x2 + 113.9*x3 + 169.7*x4 + 337.8*x5 + 1385.2*x6 - 139*x1*x3"
            f" - 2450*x4*x5 - 16600*x4*x6 - 17200*x5*x6 - ({b[1]})",
            f"-273*x2 - 70*x4 - 819*x5 + 26000*x4*x5 - ({b[2]})",
            f"159.9*x1 - 311*x2 + 587*x4 + 391*x5 + 2198*x6 - 14000*x1*x6 - ({b[3]})"],
        lo=[0] * 6, hi=[0.31, 0.046, 0.068, 0.042, 0.028, 0.0134], x0=[0] * 6,
        fstar=fstar, xstar=xstar, src="HS81")


_HS54_Q = ("((x1 - 10000)^2/64000000 + (x1 - 10000)*(x2 - 1)/20000 + (x2 - 1)^2)/0.96"
           " + (x3 - 2000000)^2/49000000000000 + (x4 - 10)^2/2500 + (x5 - 0.001)^2/0.0025"
           " + (x6 - 100000000)^2/250000000000000000")

# TP284: g_i = b_i - sum_j a_ij x_j^2, a given column by column.
_TP284_A = _expand("""100,90,70,2*50,40,30,20,10,5,2*100,50,0,10,
0,60,30,70,3*10,2*0,70,50,30,40,10,100,5,35,55,
65,60,95,90,25,35,5,10,20,25,35,45,50,0,40,25,
20,0,5,2*100,45,35,30,25,65,5,2*0,40,35,0,10,5,
15,0,10,25,35,50,60,35,60,25,10,30,35,0,55,2*0,
65,2*0,80,0,95,10,25,30,15,5,45,70,20,0,70,55,
20,60,0,75,15,20,30,25,20,5,0,10,75,100,20,25,
30,0,10,45,40,30,35,75,0,70,5,15,35,20,25,0,30,
10,5,15,65,50,10,0,10,40,65,0,5,15,20,55,30""")
_TP284_B = [385, 470, 560, 565, 645, 430, 485, 455, 390, 460]
_TP284_C = [20, 40, 400, 20, 80, 20, 40, 140, 380, 280, 80, 40, 140, 40, 120]


def _tp284_row(i):
    terms = [f"{int(_TP284_A[j * 10 + i])}*x{j + 1}^2" for j in range(15)
             if _TP284_A[j * 10 + i] != 0]
    return f"{_TP284_B[i]} - (" + " + ".join(terms) + ")"


# TP327: a fit to 44 observations.
_TP327_Y = _expand("2*.49,.48,.47,.48,.47,2*.46,.45,.43,.45,2*.43,.44,2*.43,.46,.45,2*.42,"
                   ".43,2*.41,.4,.42,2*.4,.41,.4,2*.41,3*.4,.38,.41,2*.4,.41,.38,2*.4,2*.39")
_TP327_Z = _expand("2*8,4*10,4*12,3*14,3*16,2*18,3*20,3*22,3*24,3*26,2*28,3*30,2*32,34,"
                   "2*36,2*38,40,42")
_TP327_F = " + ".join(f"({y:g} - x1 - (0.49 - x1)*exp(-x2*{z - 8:g}))^2"
                      for y, z in zip(_TP327_Y, _TP327_Z))

_TP347_F = ("8204.37*ln((x1 + x2 + x3 + 0.03)/(0.09*x1 + x2 + x3 + 0.03))"
            " + 9008.72*ln((x2 + x3 + 0.03)/(0.07*x2 + x3 + 0.03))"
            " + 9330.46*ln((x3 + 0.03)/(0.13*x3 + 0.03))")
_TP353_Q = "(0.53*x1)^2 + (0.44*x2)^2 + (4.5*x3)^2 + (0.79*x4)^2"
_TP344_F = "(x1 - 1)^2 + (x1 - x2)^2 + (x2 - x3)^4"
_TP270_F = ("x1*x2*x3*x4 - 3*x1*x2*x4 - 4*x1*x2*x3 + 12*x1*x2 - x2*x3*x4 + 3*x2*x4"
            " + 4*x2*x3 - 12*x2 - 2*x1*x3*x4 + 6*x1*x4 + 8*x1*x3 - 24*x1 + 2*x3*x4"
            " - 6*x4 - 8*x3 + 24 + 1.5*x5^4 - 5.75*x5^3 + 5.25*x5^2")

PROBLEMS = {
    "HS054": dict(f=f"-exp(-0.5*({_HS54_Q}))", eq=["x1 + 4000*x2 - 17600"],
                  lo=[0, -10, 0, 0, -1, 0], hi=[20000, 10, 10000000, 20, 1, 200000000],
                  x0=[6000, 1.5, 4000000, 2, 0.003, 50000000], fstar=-math.exp(-27 / 280),
                  xstar=[91600 / 7, 79 / 70, 2000000, 10, 0.001, 100000000], src="HS81",
                  note="exp(-q/2) of a convex quadratic q: flat (f near 0) far from x*; the"
                       " book's bounds (the later problem file raises x5's lower one to 0)"),
    "HS095": _hs95((4.97, -1.88, -29.08, -78.02), 0.0156195144282,
                   [0, 0, 0, 0, 0, 0.00332330328254]),
    "HS096": _hs95((4.97, -1.88, -69.08, -118.02), 0.0156195134384,
                   [0, 0, 0, 0, 0, 0.00332330328612]),
    "HS097": _hs95((32.97, 25.12, -29.08, -78.02), 3.1358089,
                   [0.268564912352, 0, 0, 0, 0.028, 0.0134]),
    "HS098": _hs95((32.97, 25.12, -124.08, -173.02), 3.1358089,
                   [0.268564912323, 0, 0, 0, 0.028, 0.0134]),
    "HS114": dict(f="5.04*x1 + 0.035*x2 + 10*x3 + 3.36*x5 - 0.063*x4*x7",
                  ge=["35.82 - 0.222*x10 - 0.9*x9", "-133 + 3*x7 - 0.99*x10",
                      "-35.82 + 0.222*x10 + 10/9*x9", "133 - 3*x7 + x10/0.99",
                      "1.12*x1 + 0.13167*x1*x8 - 0.00667*x1*x8^2 - 0.99*x4",
                      "57.425 + 1.098*x8 - 0.038*x8^2 + 0.325*x6 - 0.99*x7",
                      "-1.12*x1 - 0.13167*x1*x8 + 0.00667*x1*x8^2 + x4/0.99",
                      "-57.425 - 1.098*x8 + 0.038*x8^2 - 0.325*x6 + x7/0.99"],
                  eq=["1.22*x4 - x1 - x5", "98000*x3/(x4*x9 + 1000*x3) - x6",
                      "(x2 + x5)/x1 - x8"],
                  lo=[0.00001] * 5 + [85, 90, 3, 1.2, 145],
                  hi=[2000, 16000, 120, 5000, 2000, 93, 95, 12, 4, 162],
                  x0=[1745, 12000, 110, 3048, 1974, 89.2, 92.8, 8, 3.6, 145],
                  fstar=-1768.80696344,
                  xstar=[1698.09564792, 15818.7256985, 54.1022827849, 3031.22594099, 2000,
                         90.1153669236, 95, 10.4933580864, 1.56163636380, 153.535353535],
                  src="HS81"),
    "TP216": dict(f="100*(x1^2 - x2)^2 + (x1 - 1)^2", eq=["x1*(x1 - 4) - 2*x2 + 12"],
                  lo=[-3, -3], hi=[10, 10], x0=[-1.2, 1], fstar=1, xstar=[2, 4],
                  note="the published x* is not stationary: on the constraint f ="
                       " 25(x1-2)^2(x1+6)^2 + (x1-1)^2, whose minimum, about 0.999375, lies"
                       " just left of x1 = 2"),
    "TP218": dict(f="x2", ge=["x2 - x1^2"], lo=[N, 0], x0=[9, 100], fstar=0, xstar=[0, 0]),
    "TP219": dict(f="-x1", eq=["x2 - x1^3 - x3^2", "x1^2 - x2 - x4^2"], x0=[10] * 4,
                  fstar=-1, xstar=[1, 1, 0, 0]),
    "TP222": dict(f="-x1", ge=["0.125 - (x1 - 1)^3 - x2"], lo=[0, 0], x0=[1.3, 0.2],
                  fstar=-1.5, xstar=[1.5, 0],
                  note="no constraint qualification at x*"),
    "TP223": dict(f="-x1", ge=["exp(exp(x1))", "x2 - exp(exp(x1))"], lo=[0, 0], hi=[1, 10],
                  x0=[0.1, 3.3], fstar=-math.log(math.log(10)),
                  xstar=[math.log(math.log(10)), 10]),
    "TP224": dict(f="2*x1^2 + x2^2 - 48*x1 - 40*x2",
                  ge=["x1 + 3*x2", "18 - x1 - 3*x2", "x1 + x2", "8 - x1 - x2"], lo=[0, 0],
                  hi=[6, 6], x0=[0.1, 0.1], fstar=-304, xstar=[4, 4]),
    "TP225": dict(f="x1^2 + x2^2",
                  ge=["x1 + x2 - 1", "x1^2 + x2^2 - 1", "9*x1^2 + x2^2 - 9", "x1^2 - x2",
                      "x2^2 - x1"], x0=[3, 1], fstar=2, xstar=[1, 1]),
    "TP226": dict(f="-x1*x2", ge=["x1^2 + x2^2", "1 - x1^2 - x2^2"], lo=[0, 0], x0=[0.8, 0.05],
                  fstar=-0.5, xstar=[1 / S2, 1 / S2]),
    "TP232": dict(f=f"-(9 - (x1 - 3)^2)*x2^3/(27*{S3!r})",
                  ge=[f"x1/{S3!r} - x2", f"x1 + {S3!r}*x2", f"6 - x1 - {S3!r}*x2"], lo=[0, 0],
                  x0=[2, 0.5], fstar=-1, xstar=[3, S3]),
    "TP234": dict(f="(x2 - x1)^4 - (1 - x1)", ge=["-x1^2 - x2^2 + 1"], lo=[0.2, 0.2],
                  hi=[2, 2], x0=[1, 1], fstar=-0.8, xstar=[0.2, 0.2]),
    "TP248": dict(f="-x2", ge=["1 - 2*x2 + x1"], eq=["x1^2 + x2^2 + x3^2 - 1"],
                  x0=[-0.1, -1, 0.1], fstar=-0.8, xstar=[0.6, 0.8, 0]),
    "TP249": dict(f="x1^2 + x2^2 + x3^2", ge=["x1^2 + x2^2 - 1"], lo=[1, N, N], x0=[1, 1, 1],
                  fstar=1, xstar=[1, 0, 0]),
    "TP251": dict(f="-x1*x2*x3", ge=["72 - x1 - 2*x2 - 2*x3"], lo=[0] * 3, hi=[42] * 3,
                  x0=[10] * 3, fstar=-3456, xstar=[24, 12, 12]),
    "TP263": dict(f="-x1", ge=["x2 - x1^3", "x1^2 - x2"],
                  eq=["x2 - x1^3 - x3^2", "x1^2 - x2 - x4^2"], x0=[10] * 4, fstar=-1,
                  xstar=[1, 1, 0, 0]),
    "TP264": dict(f="x1^2 + x2^2 + 2*x3^2 + x4^2 - 5*x1 - 5*x2 - 21*x3 + 7*x4",
                  ge=["8 - x1^2 - x2^2 - x3^2 - x4^2 - x1 + x2 - x3 + x4",
                      "9 - x1^2 - 2*x2^2 - x3^2 - 2*x4^2 + x1 + x4",
                      "5 - 2*x1^2 - x2^2 - x3^2 - 2*x1 + x2 + x4"],
                  x0=[0] * 4, fstar=-44, xstar=[0, 1, 2, -1]),
    "TP265": dict(f="2 - exp(-10*x1*exp(-x3)) - exp(-10*x2*exp(-x4))",
                  eq=["x1 + x2 - 1", "x3 + x4 - 1"], lo=[0] * 4, x0=[0] * 4,
                  fstar=0.97474658, xstar=[1, 0, 1, 0],
                  note="(0, 1, 0, 1) is the other minimiser"),
    "TP269": dict(f="(x1 - x2)^2 + (x2 + x3 - 2)^2 + (x4 - 1)^2 + (x5 - 1)^2",
                  eq=["x1 + 3*x2", "x3 + x4 - 2*x5", "x2 - x5"], x0=[2] * 5, fstar=176 / 43,
                  xstar=[v / 43 for v in (-33, 11, 27, -5, 11)]),
    # f = (x1-1)(x2-2)(x3-3)(x4-4) + a quartic in x5 with minima at 0 (value 0)
    # and 2 (value -1): (1, 2, 3, 4, 0) is a second local minimum, f = 0.
    "TP270": dict(f=_TP270_F, ge=["34 - x1^2 - x2^2 - x3^2 - x4^2 - x5^2"],
                  lo=[1, 2, 3, 4, N], x0=[1.1, 2.1, 3.1, 4.1, -1], fstar=-1,
                  xstar=[1, 2, 3, 4, 2], note="(1, 2, 3, 4, 0), f = 0, is a local minimum"),
    "TP284": dict(f="-(" + " + ".join(f"{c}*x{j + 1}" for j, c in enumerate(_TP284_C)) + ")",
                  ge=[_tp284_row(i) for i in range(10)], x0=[0] * 15, fstar=-sum(_TP284_C),
                  xstar=[1] * 15),
    "TP315": dict(f="-x2", ge=["1 - 2*x2 + x1", "x1^2 + x2^2", "1 - x1^2 - x2^2"],
                  x0=[-0.1, -0.9], fstar=-0.8, xstar=[0.6, 0.8]),
    "TP324": dict(f="0.01*x1^2 + x2^2", ge=["x1*x2 - 25", "x1^2 + x2^2 - 25"], lo=[2, N],
                  x0=[2, 2], fstar=5, xstar=[math.sqrt(250), math.sqrt(2.5)]),
    "TP325": dict(f="x1^2 + x2", ge=["1 - x1 - x2", "1 - x1 - x2^2"], eq=["x1^2 + x2^2 - 9"],
                  x0=[-3, 0], fstar=3.7913414, xstar=[-2.3722813, -1.8363772]),
    "TP327": dict(f=_TP327_F, ge=["-0.09 - x1*x2 + 0.49*x2"], lo=[0.4, 0.4], x0=[0.42, 5],
                  fstar=0.028459670, xstar=[0.41995259, 1.2848442]),
    "TP329": dict(f="(x1 - 10)^3 + (x2 - 20)^3",
                  ge=["(x1 - 5)^2 + (x2 - 5)^2 - 100", "(x1 - 6)^2 + (x2 - 5)^2",
                      "82.81 - (x1 - 6)^2 - (x2 - 5)^2"], lo=[13, 0], hi=[16, 15],
                  x0=[14.35, 8.6], fstar=-6961.8139, xstar=[14.095, 0.84296079]),
    "TP330": dict(f="0.044*x1^3/x2^2 + 1/x1 + 0.0592*x1/x2^3", ge=["1 - 8.62*x2^3/x1"],
                  lo=[0.00001] * 2, hi=[5, 5], x0=[2.5, 2.5], fstar=1.6205833,
                  xstar=[1.2866773, 0.53046181]),
    "TP337": dict(f="9*x1^2 + x2^2 + 9*x3^2", ge=["x1*x2 - 1"], lo=[N, 1, N], hi=[N, N, 1],
                  x0=[1, 1, 1], fstar=6, xstar=[1 / S3, S3, 0]),
    "TP341": dict(f="-x1*x2*x3", ge=["48 - x1^2 - 2*x2^2 - 4*x3^2"], lo=[0] * 3, x0=[1] * 3,
                  fstar=-22.627417, xstar=[4, 2 * S2, 2]),
    "TP343": dict(f="-0.00000000201*x1^4*x2*x3^2",
                  ge=["675 - x1^2*x2", "0.419 - 0.0000001*x1^2*x3^2"], lo=[0] * 3,
                  hi=[36, 5, 125], x0=[22.3, 0.5, 125], fstar=-5.6847825,
                  xstar=[16.508383, 2.4768216, 123.99452]),
    "TP344": dict(f=_TP344_F, eq=[f"x1*(1 + x2^2) + x3^4 - 4 - 3*{S2!r}"], x0=[2] * 3,
                  fstar=0.0325682, xstar=[1.1048590, 1.1966742, 1.5352623]),
    "TP345": dict(f=_TP344_F, eq=[f"x1*(1 + x2^2) + x3^4 - 4 - {math.sqrt(18)!r}"],
                  x0=[0] * 3, fstar=0.0325682, xstar=[1.1048584, 1.1966752, 1.5352622]),
    "TP347": dict(f=_TP347_F, eq=["x1 + x2 + x3 - 1"], lo=[0] * 3, hi=[1] * 3,
                  x0=[0.7, 0.2, 0.1], fstar=17374.625, xstar=[0, 0, 1]),
    "TP353": dict(f="-(24.55*x1 + 26.75*x2 + 39*x3 + 40.5*x4)",
                  ge=["2.3*x1 + 5.6*x2 + 11.1*x3 + 1.3*x4 - 5",
                      f"12*x1 + 11.9*x2 + 41.8*x3 + 52.1*x4 - 1.645*sqrt({_TP353_Q}) - 12"],
                  eq=["x1 + x2 + x3 + x4 - 1"], lo=[0] * 4, x0=[0, 0, 0.4, 0.6],
                  fstar=-39.933673, xstar=[0, 0, 0.37755102, 0.62244898]),
    "TP354": dict(f="(x1 + 10*x2)^2 + 5*(x3 - x4)^2 + (x2 - 2*x3)^4 + 10*(x1 - x4)^4",
                  ge=["x1 + x2 + x3 + x4 - 1"], hi=[20] * 4, x0=[3, -1, 0, 1],
                  fstar=0.11378385, xstar=[0.50336521, -0.045569070, 0.23580504, 0.30639882]),
}

for _p in PROBLEMS.values():
    _p.setdefault("src", "S87")
