// A wide sweep of single equations with known roots, solved end to end as
// the server solves them: load the program, store the default settings,
// run the one-equation driver and read its report. Each case lists every
// root its range holds (closed forms), so the sweep counts what a change to
// the search or its acceptance loses or gains:
//
//   lost      a true root with no reported root within its tolerance
//   spurious  a reported root that is no true root
//   twice     a true root reported more than once
//   cut       the report says the search was cut short (roots may be missing)
//
// Output: one line per case that is not exact, then one summary line per
// family and the totals. Run before and after a change to the search and
// compare the totals; --all prints every case, --tolf V and --tolx V solve
// with those tolerances instead of the defaults, --only TEXT runs only the
// cases whose program holds TEXT and prints their whole reports.
#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/equations/nle/EngNle.h"
#include "language/program/ProgramMetaData.h"
#include "language/text/InvariantNumber.h"

namespace {

struct Case {
  std::string family;
  std::string program;
  std::vector<double> roots;  // every root in the range
  double tol = 1e-6;          // per root: 1e-6 simple, 1e-4 multiple
};

std::string Num(double v) {
  return varkolin::InvariantNumber::ToShortest(v);
}

std::string Program(const std::string& f, double lo, double hi) {
  return "f(x) = " + f + "\nx(min) = " + Num(lo) + "\nx(max) = " + Num(hi) + "\n";
}

struct Outcome {
  int lost = 0;
  int spurious = 0;
  int twice = 0;
  bool noSolution = false;
  bool cutShort = false;
  std::vector<double> found;
  std::string error;
};

double gTolF = 1e-7;
double gTolX = 1e-7;
std::string gOnly;

Outcome Run(const Case& c) {
  Outcome out;
  varkolin::ProgramMetaData program;
  const auto loaded = program.LoadProgram(c.program);
  if (!loaded.ok) {
    out.error = "load: " + loaded.message;
    out.lost = static_cast<int>(c.roots.size());
    return out;
  }
  auto engine = std::make_unique<varkolin::EngNle>();
  engine->PopulateData(program);
  engine->MaxIterations = 150;
  engine->Eps = 1e-7;
  engine->TolF = gTolF;
  engine->TolX = gTolX;
  engine->MinTol = 1e-7;
  const std::string report = engine->SolveNle1AndGetJsonReport(false);
  if (!gOnly.empty()) std::printf("%s\n", report.c_str());
  for (const auto& m : engine->MessageList())
    out.cutShort = out.cutShort || m.Message.rfind("The root search was cut short", 0) == 0;
  rapidjson::Document json;
  json.Parse<rapidjson::kParseFullPrecisionFlag>(report.c_str());
  if (json.HasParseError() || !json.HasMember("solutions")) {
    out.error = "report: " + report.substr(0, 300);
    out.lost = static_cast<int>(c.roots.size());
    return out;
  }
  for (const auto& sol : json["solutions"]["sols"].GetArray())
    out.found.push_back(sol["x"]["Value"].GetDouble());
  if (json.HasMember("ErrorMessage") && json["ErrorMessage"].IsString())
    out.error = json["ErrorMessage"].GetString();
  out.noSolution = out.error.find("No solution found.") != std::string::npos;
  std::vector<int> hits(c.roots.size(), 0);
  for (double x : out.found) {
    bool matched = false;
    for (std::size_t k = 0; k < c.roots.size(); ++k) {
      if (std::fabs(x - c.roots[k]) <= c.tol) {
        ++hits[k];
        matched = true;
      }
    }
    if (!matched) ++out.spurious;
  }
  for (int h : hits) {
    if (h == 0) ++out.lost;
    if (h > 1) out.twice += h - 1;
  }
  return out;
}

// Everyday functions a user tries first: polynomials with known roots
// (factored and expanded with exact coefficients), multiples of sin and
// cos, exp, ln, powers, inverse functions, roots at the range's ends,
// ranges far from 1 in size and place, poles with and without roots.
void AddEverydayCases(std::vector<Case>& cases) {
  const double pi = M_PI;
  const auto add = [&](const std::string& f, double lo, double hi, std::vector<double> roots,
                       double tol = 1e-6) {
    std::sort(roots.begin(), roots.end());
    cases.push_back({"everyday", Program(f, lo, hi), std::move(roots), tol});
  };
  // Products of simple roots, factored and expanded; the roots are halves,
  // so the expanded coefficients are exact.
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> half(-12, 12);
  for (int k = 0; k < 200; ++k) {
    const int degree = 1 + k % 6;
    std::vector<double> roots;
    while (static_cast<int>(roots.size()) < degree) {
      const double r = half(rng) / 2.0;
      if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
    }
    std::string factored;
    std::vector<double> coef{1};  // highest power first
    for (double r : roots) {
      factored += (factored.empty() ? "" : "*") + std::string("(x - ") + Num(r) + ")";
      std::vector<double> next(coef.size() + 1, 0);
      for (std::size_t i = 0; i < coef.size(); ++i) {
        next[i] += coef[i];
        next[i + 1] -= r * coef[i];
      }
      coef = next;
    }
    std::string expanded;
    for (std::size_t i = 0; i < coef.size(); ++i) {
      const int power = static_cast<int>(coef.size() - 1 - i);
      if (coef[i] == 0) continue;
      expanded += (coef[i] < 0 ? " - " : expanded.empty() ? "" : " + ") + Num(std::fabs(coef[i]));
      if (power > 0) expanded += "*x^" + std::to_string(power);
    }
    add(factored, -7, 7, roots);
    add(expanded, -7, 7, roots);
  }
  // sin(kx) and cos(kx) over many periods, and sin(x) = c.
  for (const int k : {1, 2, 5, 10, 37}) {
    for (const double length : {10.0, 50.0, 100.0}) {
      std::vector<double> zs;
      std::vector<double> zc;
      for (int m = 0; m * pi / k <= length; ++m) zs.push_back(m * pi / k);
      for (int m = 0; (m + 0.5) * pi / k <= length; ++m) zc.push_back((m + 0.5) * pi / k);
      add("sin(" + std::to_string(k) + "*x)", 0, length, zs);
      add("cos(" + std::to_string(k) + "*x)", 0, length, zc);
    }
  }
  for (const double c : {-0.99, -0.5, -0.1, 0.0, 0.3, 0.9, 0.999}) {
    std::vector<double> roots;
    for (int m = -3; m <= 3; ++m) {
      for (double r : {std::asin(c) + 2 * pi * m, pi - std::asin(c) + 2 * pi * m}) {
        if (r >= -10 && r <= 10) roots.push_back(r);
      }
    }
    add("sin(x) - " + Num(c), -10, 10, roots);
  }
  // Exponentials, logarithms, powers, inverse functions.
  for (const double c : {1e-3, 0.5, 1.0, 7.0, 1e4, 1e8}) {
    add("exp(x) - " + Num(c), -10, 20, {std::log(c)});
    add("exp(-x) - " + Num(c), -20, 10, {-std::log(c)});
    add("ln(x) - " + Num(std::log(c)), 1e-4, 1e8 + 1, {c});
    add("log(x) - " + Num(std::log10(c)), 1e-5, 2e8, {c});
    add("sqrt(x) - " + Num(std::sqrt(c)), 0, 1e8 + 1, {c});
    add("x^3 - " + Num(c), -1000, 1000, {std::cbrt(c)});
  }
  for (const double c : {-0.9, 0.0, 0.5, 0.99}) {
    add("tanh(x) - " + Num(c), -5, 5, {std::atanh(c)});
    add("arctan(x) - " + Num(c), -100, 100, {std::tan(c)});
    std::vector<double> roots;
    for (int m = 0; m <= 3; ++m) {
      const double r = std::atan(c) + m * pi;
      if (r >= 0 && r <= 10) roots.push_back(r);
    }
    add("tan(x) - " + Num(c), 0, 10, roots);
  }
  add("x*exp(-x) - 0.1", 0, 10, {0.11183255915896297, 3.577152063957297});
  add("x*exp(x) - 1", -1, 2, {0.5671432904097838});
  add("x - 0.5*sin(x) - 1", 0, 3, {1.4987011335178484});
  add("cos(x)*cosh(x) + 1", 0, 10, {1.8751040687119611, 4.694091132974175, 7.854757438237613});
  add("abs(x - 1) - 0.5", 0, 3, {0.5, 1.5});
  add("x^2 - 2", 0, 2, {std::sqrt(2.0)});
  // Many roots to a scan cell.
  for (int k = 20; k <= 60; k += 4) {
    std::vector<double> roots;
    for (int m = 0; m * pi / k <= 50; ++m) roots.push_back(m * pi / k);
    add("sin(" + std::to_string(k) + "*x)", 0, 50, roots);
  }
  // Double roots inside a factor that cancels, beside simple roots.
  for (const double c : {-0.7, 0.5, 1.3, 2.9, 4.1, 7.7}) {
    std::vector<double> roots{0, 2 * pi, c};
    add("(1 - cos(x))*(x - " + Num(c) + ")", -1, 10, roots, 1e-4);
    add("sin(x)^2*(x - " + Num(c) + ")", -1, 10, {0, pi, 2 * pi, 3 * pi, c}, 1e-4);
  }
  // Ranges that end on a root as written in doubles.
  for (int k = -3; k <= 2; ++k) {
    for (int m = k + 1; m <= 3; ++m) {
      std::vector<double> roots;
      for (int j = k; j <= m; ++j) roots.push_back(j * pi);
      add("sin(x)", k * pi, m * pi, roots);
    }
  }
  add("cos(x)", pi / 2, 5 * pi / 2, {pi / 2, 3 * pi / 2, 5 * pi / 2});
  add("x^2 - 2", -std::sqrt(2.0), std::sqrt(2.0), {-std::sqrt(2.0), std::sqrt(2.0)});
  add("exp(x) - 2", std::log(2.0), 3, {std::log(2.0)});
  add("ln(x) - 0.1", std::exp(0.1), 3, {std::exp(0.1)});
  // Roots at the ends of the range, and ranges far from 1.
  add("x^2 - 4", 2, 5, {2});
  add("x^2 - 4", -5, -2, {-2});
  add("x^2 - 4", -2, 2, {-2, 2});
  add("sin(x)", pi, 2 * pi, {pi, 2 * pi});
  add("(x - 1e-4)*(x - 5e-4)", 0, 1e-3, {1e-4, 5e-4});
  add("(x - 1000003)*(x - 1000050)", 1e6, 1e6 + 100, {1000003, 1000050});
  add("x^2 - 1e6", -1e4, 1e4, {-1000, 1000});
  add("1e-12*x - 1e-15", -1, 1, {1e-3});
  add("1e12*(x - 0.25)", 0, 1, {0.25});
  // Poles: roots beside them, or none at all.
  add("x/(x^2 - 1)", -3, 3, {0});
  add("(x^2 - 4)/(x - 1)", -3, 3, {-2, 2});
  add("1/sin(x)", 0.5, 12, {});
  add("1/(x - 2.5) + 1/(x - 0.5)", 0, 3, {1.5});
  add("1/x", -1, 1, {});
  add("1/(x^2 - 1)", -3, 3, {});
  add("exp(x) + 1", -5, 5, {});
  add("ln(x)", 2, 10, {});
  add("x^2 - 2*x + 1.0001", -5, 5, {});
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const double pi = M_PI;
  const auto add = [&](const std::string& family, const std::string& f, double lo, double hi,
                       std::vector<double> roots, double tol = 1e-6) {
    cases.push_back({family, Program(f, lo, hi), std::move(roots), tol});
  };

  // The reported table.
  add("table", "(x - 3)*(x - 3.2)", 0, 5, {3, 3.2});
  add("table", "x*(x - 1)", 0, 1, {0, 1});
  add("table", "(x - 1)*(x - 1.005)", 0, 2, {1, 1.005});
  add("table", "(x - 1)*(x - 1.05)", 0, 2, {1, 1.05});
  add("table", "(x - 2)^2", 0, 3, {2}, 1e-4);
  add("table", "(x - 2)^2", 1.5, 7, {2}, 1e-4);
  add("table", "sin(x)^2", 1, 10, {pi, 2 * pi, 3 * pi}, 1e-4);
  add("table", "1 - cos(x)", 1, 10, {2 * pi}, 1e-4);
  {
    std::vector<double> t50;
    for (int k = 50; k >= 1; --k) t50.push_back(std::cos((2 * k - 1) * pi / 100));
    add("table", "cos(50*arccos(x))", -1, 1, t50);
  }
  add("table", "1/(x - 1) - 1000", 0, 2, {1.001});

  // Every pair of 0.1 .. 4.9 on [0, 5], and the same scaled far below and
  // above 1.
  for (const double scale : {1.0, 1e-8, 1e8}) {
    const std::string prefix = scale == 1 ? "" : Num(scale) + "*";
    const std::string family = "pairs" + (scale == 1 ? std::string() : " x" + Num(scale));
    for (int i = 1; i <= 49; ++i) {
      for (int j = i + 1; j <= 49; ++j) {
        const double a = i / 10.0;
        const double b = j / 10.0;
        add(family, prefix + "(x - " + Num(a) + ")*(x - " + Num(b) + ")", 0, 5, {a, b});
      }
    }
  }
  // Pairs close together at and off the scan grid of [0, 2] (step 0.01).
  for (const double a : {0.5, 0.503, 1.0, 1.2345}) {
    for (const double d : {0.1, 0.03, 0.01, 0.007, 0.005, 0.002}) {
      add("close pairs", "(x - " + Num(a) + ")*(x - " + Num(a + d) + ")", 0, 2, {a, a + d});
    }
  }
  // Double roots at every tenth of [0, 5], on the grid and between.
  for (int i = 1; i <= 49; ++i) {
    const double a = i / 10.0;
    add("double", "(x - " + Num(a) + ")^2", 0, 5, {a}, 1e-4);
    add("double", "(x - " + Num(a) + ")^2", 0, 5.3, {a}, 1e-4);
    add("double", "1e-6*(x - " + Num(a) + ")^2", 0, 5, {a}, 1e-4);
    add("double", "1e6*(x - " + Num(a) + ")^2", 0, 5, {a}, 1e-4);
    add("triple", "(x - " + Num(a) + ")^3", 0, 5, {a}, 1e-4);
  }
  // Double and simple roots together.
  add("mixed", "(x - 1)^2*(x - 3)", 0, 5, {1, 3}, 1e-4);
  add("mixed", "(x - 1)*(x - 2)^2*(x - 4)", 0, 5, {1, 2, 4}, 1e-4);
  add("mixed", "sin(x)^2*(x - 5)", 1, 10, {pi, 5, 2 * pi, 3 * pi}, 1e-4);
  add("mixed", "(1 - cos(x))*(x - 1.3)", -1, 10, {0, 1.3, 2 * pi}, 1e-4);
  add("mixed", "(x^2 - 2)^2", -3, 3, {-std::sqrt(2.0), std::sqrt(2.0)}, 1e-4);

  // Random triples of roots on [-5, 5], at least 0.01 apart.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-4.99, 4.99);
  for (int k = 0; k < 300; ++k) {
    std::vector<double> r{u(rng), u(rng), u(rng)};
    std::sort(r.begin(), r.end());
    if (r[1] - r[0] < 0.01 || r[2] - r[1] < 0.01) continue;
    add("triples", "(x - " + Num(r[0]) + ")*(x - " + Num(r[1]) + ")*(x - " + Num(r[2]) + ")", -5, 5,
        r);
  }
  // Chebyshev polynomials: roots crowd at both ends.
  for (const int n : {3, 8, 15, 20, 30, 40, 50, 64}) {
    std::vector<double> roots;
    for (int k = n; k >= 1; --k) roots.push_back(std::cos((2 * k - 1) * pi / (2 * n)));
    add("chebyshev", "cos(" + std::to_string(n) + "*arccos(x))", -1, 1, roots);
  }
  // Trigonometric and transcendental.
  add("trig", "sin(x)", -1, 10, {0, pi, 2 * pi, 3 * pi});
  add("trig", "sin(x)", 0, 2 * pi, {0, pi, 2 * pi});
  add("trig", "sin(3*x)", 0, 4, {0, pi / 3, 2 * pi / 3, pi});
  add("trig", "sin(3*x)", 0, 4.5, {0, pi / 3, 2 * pi / 3, pi, 4 * pi / 3});
  add("trig", "cos(x)", 0, 10, {pi / 2, 3 * pi / 2, 5 * pi / 2});
  add("trig", "1 - cos(x)", -10, 10, {-2 * pi, 0, 2 * pi}, 1e-4);
  add("trig", "cos(x) - x", 0, 1, {0.7390851332151607});
  add("trig", "exp(x) - 1e10", 20, 25, {23.025850929940457});
  add("trig", "ln(x) - 1", 0.5, 5, {std::exp(1.0)});
  add("trig", "x*log(x/2) + 4*x^2 - 1620", 0.1, 100, {20});
  add("trig", "tan(x) - 1", 0, 3, {pi / 4});
  add("trig", "tan(x)", 0.5, 10, {pi, 2 * pi, 3 * pi});
  add("trig", "x^3 - 2*x - 5", 2, 3, {2.0945514815423265});
  add("trig", "x^2 - 4", -5, 5, {-2, 2});
  add("trig", "x^2 - 4", -2, 2, {-2, 2});
  add("trig", "(x - 2)*(x - 5)", 2, 5, {2, 5});
  add("trig", "(x-100)*(x-100.5)", 90, 110, {100, 100.5});
  add("trig", "1e-9*(x-1)^2", 0, 3, {1}, 1e-4);
  cases.push_back({"trig", Program("x - 0.5", 0.5, 0.5) + "x(0) = 0.5\n", {0.5}, 1e-6});

  // Poles and undefined stretches beside roots.
  add("poles", "1/x - 0.05", 0, 100, {20});
  add("poles", "1/x - 1", 0, 2, {1});
  add("poles", "(x - 1)/(x - 2)", 0, 3, {1});
  add("poles", "(x - 1)/(x - 1.5)", 0, 3, {1});
  add("poles", "1/(x - 1) + 1000", 0, 2, {0.999});
  add("poles", "1/(x - 1.5) - 100", 0, 3, {1.51});
  add("poles", "1/(x - 1.5) + 100", 0, 3, {1.49});
  add("poles", "1/(x-2) + 1/(x-1) + 0.5", 0, 2, {(std::sqrt(17.0) - 1) / 2});
  add("poles", "ln(x - 0.9951) + 5.4", 0, 2, {0.9951 + std::exp(-5.4)});
  add("poles", "sqrt(x - 1.2345) - 0.5", 0, 3, {1.4845});
  add("poles", "sqrt(x) - 0.001", -1, 1, {1e-6});

  // No root in the range: a minimum above zero, a pole's or a jump's sign
  // change, a root outside.
  add("none", "x^2 + 1", -1, 1, {});
  add("none", "x^2 + 1e-12", -1, 1, {});
  add("none", "(x - 1)^2 + 1e-12", 0, 3, {});
  add("none", "(x - 1)^2 + 1e-8", 0, 3, {});
  add("none", "(x - 1.2345)^2 + 1e-10", 0, 3, {});
  add("none", "abs(x-1) + 5e-5", 0, 3, {});
  add("none", "1e-9*((x-1)^2 + 1e-3)", 0, 3, {});
  add("none", "x + 5", 0, 1, {});
  add("none", "1/(x - 1)", 0, 2, {});
  add("none", "1/(x - 1.2345)", 0, 3, {});
  add("none", "1/(x - 1)^2", 0, 2, {});
  add("none", "if x < 1.2345 then -1 else 1", 0, 3, {});
  add("none", "if x < 1 then -1 else 1", 0, 2, {});
  add("none", "exp(x)", -5, 5, {});
  add("none", "cos(x) + 1.0001", 0, 10, {});
  add("none", "tan(x)", 1, 3, {});
  // Near misses: a minimum just clear of zero, at and off the grid, at any
  // scale.
  for (int i = 1; i <= 49; i += 3) {
    const double a = i / 10.0;
    for (const double d : {1e-13, 1e-12, 1e-10, 1e-8, 1e-6}) {
      add("near misses", "(x - " + Num(a) + ")^2 + " + Num(d), 0, 5, {});
      add("near misses", "1e-6*((x - " + Num(a) + ")^2 + " + Num(d) + ")", 0, 5, {});
      add("near misses", "((x - " + Num(a) + ")^2 + " + Num(d) + ")*1e6", 0, 5, {});
    }
    add("near misses", "(x - " + Num(a) + ")^2 + 1e-12", 0, 5.3, {});
    add("near misses", "(x - " + Num(10 * a) + ")^2 + 1e-12", 0, 50, {});
    add("near misses", "abs(x - " + Num(a) + ") + 1e-9", 0, 5, {});
    add("near misses", "1/(x - " + Num(a) + ")", 0, 5, {});
    add("near misses", "1/(x - " + Num(a) + ")^2", 0, 5, {});
    add("near misses", "if x < " + Num(a) + " then -1 else 1", 0, 5, {});
  }
  // Roots beside poles: 1/(x - p) = c, the pole on the grid or off it.
  for (const double p : {0.75, 1.0, 1.5, 1.2345, 2.25}) {
    for (const double c : {-1e4, -100.0, -1.0, 1.0, 100.0, 1e4}) {
      const double root = p + 1 / c;
      const std::string term = c < 0 ? " + " + Num(-c) : " - " + Num(c);
      add("beside poles", "1/(x - " + Num(p) + ")" + term, 0, 3,
          root >= 0 && root <= 3 ? std::vector<double>{root} : std::vector<double>{});
    }
  }
  add("beside poles", "tan(x) - 1", 0, 10, {pi / 4, 5 * pi / 4, 9 * pi / 4});
  add("beside poles", "(x - 1)/(x - 1.0001)", 0, 2, {1});
  // Roots of sums of large terms, where rounding is the residual.
  for (int i = 1; i <= 49; i += 3) {
    const double a = i / 10.0;
    add("rounded", "x^2 - " + Num(2 * a) + "*x + " + Num(a * a), 0, 5, {a}, 1e-4);
    add("rounded", "x^3 - " + Num(3 * a) + "*x^2 + " + Num(3 * a * a) + "*x - " + Num(a * a * a), 0,
        5, {a}, 1e-4);
  }
  add("rounded", "(x-1)*(x-2)*(x-3)*(x-4)*(x-5)*(x-6)*(x-7)*(x-8)", 0, 9, {1, 2, 3, 4, 5, 6, 7, 8});
  add("rounded", "(x - 10000)*(x - 10000.5)", 9990, 10010, {10000, 10000.5});
  add("rounded", "(x + 3.3)*(x + 1.1)*(x - 0.7)", -5, -0.5, {-3.3, -1.1});
  AddEverydayCases(cases);
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--all") all = true;
    if (arg == "--tolf" && i + 1 < argc) gTolF = std::stod(argv[++i]);
    if (arg == "--tolx" && i + 1 < argc) gTolX = std::stod(argv[++i]);
    if (arg == "--only" && i + 1 < argc) gOnly = argv[++i];
  }
  struct Totals {
    int cases = 0, exact = 0, roots = 0, lost = 0, spurious = 0, twice = 0, cut = 0;
  };
  std::map<std::string, Totals> families;
  std::vector<std::string> order;
  Totals total;
  for (const Case& c : Cases()) {
    if (c.program.find(gOnly) == std::string::npos) continue;
    const Outcome o = Run(c);
    if (!families.count(c.family)) order.push_back(c.family);
    Totals& t = families[c.family];
    const bool exact =
        o.lost == 0 && o.spurious == 0 && o.twice == 0 && (!c.roots.empty() || o.noSolution);
    for (Totals* s : {&t, &total}) {
      ++s->cases;
      s->exact += exact ? 1 : 0;
      s->roots += static_cast<int>(c.roots.size());
      s->lost += o.lost;
      s->spurious += o.spurious;
      s->twice += o.twice;
      s->cut += o.cutShort ? 1 : 0;
    }
    if (!exact || all || o.cutShort) {
      std::string program = c.program;
      std::replace(program.begin(), program.end(), '\n', ' ');
      std::printf("%-10s %-60s lost %d spurious %d twice %d%s found [", exact ? "ok" : "MISS",
                  program.c_str(), o.lost, o.spurious, o.twice, o.cutShort ? " cut" : "");
      for (double x : o.found) std::printf(" %.12g", x);
      std::printf(" ] %s\n", o.error.substr(0, 80).c_str());
    }
  }
  std::printf("\n%-14s %6s %6s %6s %6s %8s %6s %6s\n", "family", "cases", "exact", "roots", "lost",
              "spurious", "twice", "cut");
  for (const std::string& name : order) {
    const Totals& t = families[name];
    std::printf("%-14s %6d %6d %6d %6d %8d %6d %6d\n", name.c_str(), t.cases, t.exact, t.roots,
                t.lost, t.spurious, t.twice, t.cut);
  }
  std::printf("%-14s %6d %6d %6d %6d %8d %6d %6d\n", "total", total.cases, total.exact, total.roots,
              total.lost, total.spurious, total.twice, total.cut);
  return 0;
}
