#include "language/report/RapidJsonConfig.h"  // first: every user of RapidJSON sees the same assert

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engines/equations/nle/EngNle.h"
#include "language/report/MessageItem.h"
#include "language/text/InvariantNumber.h"
#include "tests/engines/equations/nle/NleTestSupport.h"

// The one-equation search against the closed-form roots of its range:
// every root once, and nothing where f has none. Roots on the scan grid,
// at the ends of the range, pairs closer than a scan cell, roots that only
// touch zero, and cells whose end is a pole are where roots went missing.
namespace varkolin {
namespace {

struct Outcome {
  std::vector<double> roots;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::string report;
};

// The dispatcher's one-equation path; the settings are the defaults but
// for the hint lines given.
Outcome Solve(const std::string& f, double lo, double hi, const std::string& hints = "") {
  const std::string text = hints + "f(x) = " + f + "\nx(min) = " + InvariantNumber::ToShortest(lo) +
                           "\nx(max) = " + InvariantNumber::ToShortest(hi);
  const std::unique_ptr<EngNle> engine = nletest::LoadEngine(text);
  Outcome out;
  out.report = engine->SolveNle1AndGetJsonReport(false);
  rapidjson::Document json;
  json.Parse<rapidjson::kParseFullPrecisionFlag>(out.report.c_str());
  EXPECT_FALSE(json.HasParseError()) << out.report;
  if (json.IsObject() && json.HasMember("solutions")) {
    for (const auto& sol : json["solutions"]["sols"].GetArray())
      out.roots.push_back(sol["x"]["Value"].GetDouble());
  }
  for (const MessageItem& m : engine->MessageList()) {
    if (m.Severity == MessageSeverity::Error) out.errors.push_back(m.Message);
    if (m.Severity == MessageSeverity::Warning) out.warnings.push_back(m.Message);
  }
  return out;
}

// Empty when the roots are exactly the expected ones, each found once
// within tol; otherwise the roots missed, found more than once, and found
// where there is none.
std::string Mismatch(const std::vector<double>& found, const std::vector<double>& expected,
                     double tol) {
  std::ostringstream missed;
  std::ostringstream twice;
  std::ostringstream extra;
  for (std::ostringstream* s : {&missed, &twice, &extra}) s->precision(17);
  for (double x : expected) {
    const auto hits = std::count_if(found.begin(), found.end(),
                                    [&](double y) { return std::fabs(y - x) <= tol; });
    if (hits == 0) missed << ' ' << x;
    if (hits > 1) twice << ' ' << x;
  }
  for (double y : found) {
    if (std::none_of(expected.begin(), expected.end(),
                     [&](double x) { return std::fabs(y - x) <= tol; }))
      extra << ' ' << y;
  }
  if (missed.str().empty() && twice.str().empty() && extra.str().empty()) return "";
  return "missed" + missed.str() + "; more than once" + twice.str() + "; not a root" + extra.str();
}

std::vector<double> ChebyshevRoots(int n) {
  std::vector<double> roots;
  for (int k = n; k >= 1; --k) roots.push_back(std::cos((2 * k - 1) * M_PI / (2 * n)));
  return roots;
}

// The roots m π / k of sin(k x) on [0, length].
std::vector<double> SineRoots(int k, double length) {
  std::vector<double> roots;
  for (int m = 0; m * M_PI / k <= length; ++m) roots.push_back(m * M_PI / k);
  return roots;
}

struct RootsCase {
  const char* name;
  const char* f;
  double lo;
  double hi;
  std::vector<double> roots;
  double tol;
  // Hint lines of the program, when the settings are not the defaults.
  const char* hints = "";
};

void PrintTo(const RootsCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryRootOnce : public ::testing::TestWithParam<RootsCase> {};

TEST_P(EveryRootOnce, AgainstTheClosedForm) {
  const RootsCase& c = GetParam();
  const Outcome out = Solve(c.f, c.lo, c.hi, c.hints);
  EXPECT_EQ(Mismatch(out.roots, c.roots, c.tol), "") << c.name;
  EXPECT_EQ(out.errors, std::vector<std::string>{}) << c.name;
}

// Tolerances: 1e-6 for a simple root; a double root is fixed only to about
// the square root of the rounding of f, so 1e-4.
INSTANTIATE_TEST_SUITE_P(
    EngNleSingleRoots, EveryRootOnce,
    ::testing::Values(
        // Both roots on the grid of [0, 5] (step 0.025), exact zeros there.
        RootsCase{"pair on the grid", "(x - 3)*(x - 3.2)", 0, 5, {3, 3.2}, 1e-6},
        RootsCase{"roots at both ends", "x*(x - 1)", 0, 1, {0, 1}, 1e-6},
        // 1 on the grid of [0, 2] (step 0.01) and 1.005 inside the cell
        // after it.
        RootsCase{"pair 0.005 apart", "(x - 1)*(x - 1.005)", 0, 2, {1, 1.005}, 1e-6},
        RootsCase{"pair 0.05 apart", "(x - 1)*(x - 1.05)", 0, 2, {1, 1.05}, 1e-6},
        // Both roots inside the cell [0.5, 0.51]: its ends show no sign
        // change.
        RootsCase{"pair inside one cell", "(x - 0.503)*(x - 0.508)", 0, 2, {0.503, 0.508}, 1e-6},
        RootsCase{"double root", "(x - 2)^2", 0, 3, {2}, 1e-4},
        RootsCase{"double root, other range", "(x - 2)^2", 1.5, 7, {2}, 1e-4},
        RootsCase{"double roots of sin^2", "sin(x)^2", 1, 10, {M_PI, 2 * M_PI, 3 * M_PI}, 1e-4},
        RootsCase{"double root of 1 - cos", "1 - cos(x)", 1, 10, {2 * M_PI}, 1e-4},
        RootsCase{"double and simple roots", "(x - 1)*(x - 2)^2*(x - 4)", 0, 5, {1, 2, 4}, 1e-4},
        // Roots crowd at the ends, where arccos stops at the range.
        RootsCase{"Chebyshev T50", "cos(50*arccos(x))", -1, 1, ChebyshevRoots(50), 1e-6},
        RootsCase{"Chebyshev T64", "cos(64*arccos(x))", -1, 1, ChebyshevRoots(64), 1e-6},
        // The pole 1 is a grid point: the cells beside it are narrowed.
        RootsCase{"root beside a pole on the grid", "1/(x - 1) - 1000", 0, 2, {1.001}, 1e-6},
        // Root and pole share one cell whose ends have the same sign.
        RootsCase{"root and pole in one cell", "1/(x - 1.2345) + 10000", 0, 3, {1.2344}, 1e-6},
        // f is undefined left of 0.9951, inside the root's cell [0.99, 1].
        RootsCase{"root beside the edge of the domain",
                  "ln(x - 0.9951) + 5.4",
                  0,
                  2,
                  {0.9951 + std::exp(-5.4)},
                  1e-6},
        // A tiny function: roots are judged on its own scale.
        RootsCase{"pair far below 1", "1e-8*(x - 0.1)*(x - 0.8)", 0, 5, {0.1, 0.8}, 1e-6},
        // Rounding of the terms is the residual at the double root.
        RootsCase{"expanded double root", "x^2 - 2.2*x + 1.21", 0, 5, {1.1}, 1e-4},
        // Three and five crossings to a scan cell, some cells rising at
        // both ends and in the middle alike.
        RootsCase{"three roots to a cell", "sin(37*x)", 0, 50, SineRoots(37, 50), 1e-6},
        RootsCase{"five roots to a cell", "sin(60*x)", 0, 50, SineRoots(60, 50), 1e-6},
        // 2π and -2π written in doubles lie a rounding inside the root:
        // the end cell shows no sign change.
        RootsCase{"root a rounding beyond the upper end",
                  "sin(x)",
                  M_PI,
                  2 * M_PI,
                  {M_PI, 2 * M_PI},
                  1e-6},
        RootsCase{"root a rounding beyond the lower end",
                  "sin(x)",
                  -2 * M_PI,
                  -M_PI,
                  {-2 * M_PI, -M_PI},
                  1e-6},
        // The double root 2.8 is a grid point of [0, 5], where f rounds to
        // a few ulps: no sign change and no turning inside a cell.
        RootsCase{"expanded double root on the grid beside a simple root",
                  "x^3 - 6.8*x^2 + 14.56*x - 9.408",
                  0,
                  5,
                  {1.2, 2.8},
                  1e-4},
        // Hinted tolerances: a coarse x tolerance must not merge roots it
        // can tell apart, a fine one must not split the crossings the
        // rounding of a triple root scatters, and a fine residual
        // tolerance must not refuse a double root at the rounding of f.
        RootsCase{"pair 0.005 apart, coarse NLE_tol_x",
                  "(x - 1)*(x - 1.005)",
                  0,
                  2,
                  {1, 1.005},
                  1e-6,
                  "#@NLE_tol_x = 1e-4\n"},
        RootsCase{"Chebyshev T50, coarse NLE_tol_x", "cos(50*arccos(x))", -1, 1, ChebyshevRoots(50),
                  1e-6, "#@NLE_tol_x = 1e-4\n#@NLE_tol_f = 1e-4\n"},
        RootsCase{"expanded triple root, fine tolerances",
                  "x^3 - 12*x^2 + 48*x - 64",
                  0,
                  5,
                  {4},
                  1e-4,
                  "#@NLE_tol_x = 1e-10\n#@NLE_tol_f = 1e-10\n"},
        RootsCase{"double root of 1 - cos beside simple roots, fine tolerances",
                  "(1 - cos(x))*(x - 1.3)",
                  -1,
                  10,
                  {0, 1.3, 2 * M_PI},
                  1e-4,
                  "#@NLE_tol_x = 1e-10\n#@NLE_tol_f = 1e-10\n"},
        RootsCase{"double root of 1 - cos, finest tolerances",
                  "1 - cos(x)",
                  1,
                  10,
                  {2 * M_PI},
                  1e-4,
                  "#@NLE_tol_x = 1e-12\n#@NLE_tol_f = 1e-12\n"},
        RootsCase{"expanded double root, fine NLE_tol_f",
                  "x^2 - 5.6*x + 7.84",
                  0,
                  5,
                  {2.8},
                  1e-4,
                  "#@NLE_tol_f = 1e-12\n"}));

TEST(EngNleSingleRoots, EveryPairOfTenthsOnZeroToFive) {
  // Every pair a < b of 0.1, 0.2, ..., 4.9: each root lies on or beside
  // the scan grid of [0, 5], and pairs 0.2 apart lost one of them.
  std::vector<std::string> failures;
  for (int i = 1; i <= 49; ++i) {
    for (int j = i + 1; j <= 49; ++j) {
      const double a = i / 10.0;
      const double b = j / 10.0;
      const std::string f = "(x - " + InvariantNumber::ToShortest(a) + ")*(x - " +
                            InvariantNumber::ToShortest(b) + ")";
      const Outcome out = Solve(f, 0, 5);
      const std::string mismatch = Mismatch(out.roots, {a, b}, 1e-6);
      if (!mismatch.empty() || !out.errors.empty())
        failures.push_back(f + ": " + mismatch + (out.errors.empty() ? "" : " " + out.errors[0]));
    }
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
}

const std::vector<std::string> kCutShort = {
    "The root search was cut short: f turns more often in the range than the search can follow, "
    "and roots may be missing. A narrower range finds them."};

TEST(EngNleSingleRoots, MoreRootsThanTheSearchCanFollowAreSaidToBeMissing) {
  // sin(1000 x) has 31,831 roots in [0, 100]: the scan's bound on its work
  // stops it long before. What it reports are roots, and it says that the
  // list is not whole.
  const Outcome out = Solve("sin(1000*x)", 0, 100);
  EXPECT_EQ(out.errors, std::vector<std::string>{});
  EXPECT_EQ(out.warnings, kCutShort);
  ASSERT_FALSE(out.roots.empty());
  for (double x : out.roots) {
    const double nearest = std::round(x * 1000 / M_PI) * M_PI / 1000;
    EXPECT_NEAR(x, nearest, 1e-6) << "no root of sin(1000 x)";
  }
}

TEST(EngNleSingleRoots, RootsCrowdingBeyondTheDepthOfTheSearchAreSaidToBeMissing) {
  // x sin(1/x) and x^2 sin(1/x) are zero at every 1/(k pi), infinitely many
  // of them about 0: however deep the search cuts its cells, some hold
  // more crossings than it can take. The roots it reports are roots, and
  // it says that the list is not whole. (f cannot be evaluated at 0, and
  // [0, 0.5] starts just above it.)
  struct Crowded {
    const char* f;
    double lo;
    double hi;
  };
  for (const Crowded& c : {Crowded{"x*sin(1/x)", -0.5, 0.5}, Crowded{"x*sin(1/x)", 0, 0.5},
                           Crowded{"x^2*sin(1/x)", -0.1, 0.3}}) {
    SCOPED_TRACE(std::string(c.f) + " on [" + InvariantNumber::ToShortest(c.lo) + ", " +
                 InvariantNumber::ToShortest(c.hi) + "]");
    const Outcome out = Solve(c.f, c.lo, c.hi);
    EXPECT_EQ(out.errors, std::vector<std::string>{});
    EXPECT_EQ(std::count(out.warnings.begin(), out.warnings.end(), kCutShort[0]), 1);
    ASSERT_FALSE(out.roots.empty());
    for (double x : out.roots) {
      const double k = std::round(1 / (x * M_PI));
      EXPECT_NEAR(x * k * M_PI, 1, 1e-6) << x << " is no root";
    }
  }
  // Where the roots stay apart the search follows every one of them, and
  // says nothing: sin(1/x) on [0.001, 0.5] is zero at 1/(k pi) for
  // k = 1 .. 318, the last two 3.2e-6 apart.
  std::vector<double> expected;
  for (int k = 1; k <= 318; ++k) expected.push_back(1 / (k * M_PI));
  const Outcome whole = Solve("sin(1/x)", 0.001, 0.5);
  EXPECT_EQ(Mismatch(whole.roots, expected, 1e-10), "");
  EXPECT_EQ(whole.warnings, std::vector<std::string>{});
}

struct NoRootCase {
  const char* name;
  const char* f;
  double lo;
  double hi;
  const char* hints = "";
};

void PrintTo(const NoRootCase& c, std::ostream* os) {
  *os << c.name;
}

class NoRootNoSolution : public ::testing::TestWithParam<NoRootCase> {};

TEST_P(NoRootNoSolution, AnswersNoSolutionFound) {
  const NoRootCase& c = GetParam();
  const Outcome out = Solve(c.f, c.lo, c.hi, c.hints);
  EXPECT_EQ(out.roots, std::vector<double>{}) << c.name;
  EXPECT_EQ(out.errors, std::vector<std::string>{"No solution found."}) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    EngNleSingleRoots, NoRootNoSolution,
    ::testing::Values(
        // Minima just clear of zero: small beside f at the scan points, but
        // far above what f rises by near them.
        NoRootCase{"x^2 + 1e-12", "x^2 + 1e-12", -1, 1},
        NoRootCase{"near double root off the grid", "(x - 1.2345)^2 + 1e-10", 0, 3},
        NoRootCase{"near double root far from 0", "(x - 10)^2 + 1e-12", 0, 20},
        NoRootCase{"tiny near double root", "1e-6*((x - 2)^2 + 1e-12)", 0, 3},
        NoRootCase{"kink just clear of zero", "abs(x - 1) + 1e-9", 0, 3},
        // Sign changes without a zero: a pole on a grid point, one off it,
        // one that does not change sign, and tan's poles.
        NoRootCase{"pole on the grid", "1/(x - 1)", 0, 2},
        NoRootCase{"pole off the grid", "1/(x - 1.2345)", 0, 3},
        NoRootCase{"even pole", "1/(x - 1)^2", 0, 2},
        NoRootCase{"tan between its roots", "tan(x)", 1, 3},
        NoRootCase{"jump on the grid", "if x < 1 then -1 else 1", 0, 2},
        // Minima clear of zero stay so under other tolerances, at the
        // range's end and on a grid point too.
        NoRootCase{"near double root, fine tolerances", "(x - 1.2345)^2 + 1e-10", 0, 3,
                   "#@NLE_tol_x = 1e-12\n#@NLE_tol_f = 1e-12\n"},
        NoRootCase{"x^2 + 1e-12, coarse tolerances", "x^2 + 1e-12", -1, 1,
                   "#@NLE_tol_x = 1e-4\n#@NLE_tol_f = 1e-4\n"},
        NoRootCase{"minimum clear of zero at the end", "x^2 + 1e-12", 0, 1},
        NoRootCase{"minimum clear of zero on the grid", "(x - 2.5)^2 + 1e-13", 0, 5}));

}  // namespace
}  // namespace varkolin
