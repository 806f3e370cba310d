#include "engines/optimisation/ba/OrvantaNlpSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varkolin {
namespace {

using Solver = OrvantaNlpSolver;
using Vec = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A problem of the Hock-Schittkowski collection in the solver's form:
// g(x) >= 0, h(x) = 0, with the book's start and optimum.
struct HsProblem {
  const char* name;
  int nx;
  int ng;
  int nh;
  Vec x0;
  Vec lower;  // empty: no bounds
  Vec upper;
  std::function<double(const Vec&)> f;
  std::function<Vec(const Vec&)> g;
  std::function<Vec(const Vec&)> h;
  Vec xStar;
  double fStar;
};

Solver::UserFunction Callback(const HsProblem& p) {
  return [&p](Vec& x, int) {
    Solver::Evaluation ev;
    ev.F = p.f(x);
    ev.G = p.g ? p.g(x) : Vec();
    ev.H = p.h ? p.h(x) : Vec();
    return ev;
  };
}

std::vector<HsProblem> Problems() {
  return {
      // Variables without bounds, an equality, optimum value 0.
      {"HS006",
       2,
       0,
       1,
       {-1.2, 1},
       {},
       {},
       [](const Vec& x) { return (1 - x[0]) * (1 - x[0]); },
       nullptr,
       [](const Vec& x) { return Vec{10 * (x[1] - x[0] * x[0])}; },
       {1, 1},
       0},
      {"HS028",
       3,
       0,
       1,
       {-4, 1, 1},
       {},
       {},
       [](const Vec& x) { return (x[0] + x[1]) * (x[0] + x[1]) + (x[1] + x[2]) * (x[1] + x[2]); },
       nullptr,
       [](const Vec& x) { return Vec{x[0] + 2 * x[1] + 3 * x[2] - 1}; },
       {0.5, -0.5, 0.5},
       0},
      {"shifted bowl",
       2,
       0,
       1,
       {0, 0},
       {},
       {},
       [](const Vec& x) { return (x[0] - 3) * (x[0] - 3) + (x[1] + 1) * (x[1] + 1) + 5; },
       nullptr,
       [](const Vec& x) { return Vec{x[0] + x[1] - 1}; },
       {2.5, -1.5},
       5.5},
      // Bounds written as inequalities.
      {"HS021",
       2,
       5,
       0,
       {2, -1},
       {},
       {},
       [](const Vec& x) { return 0.01 * x[0] * x[0] + x[1] * x[1] - 100; },
       [](const Vec& x) {
         return Vec{10 * x[0] - x[1] - 10, x[0] - 2, 50 - x[0], x[1] + 50, 50 - x[1]};
       },
       nullptr,
       {2, 0},
       -99.96},
      {"HS035",
       3,
       4,
       0,
       {0.5, 0.5, 0.5},
       {},
       {},
       [](const Vec& x) {
         return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] +
                x[2] * x[2] + 2 * x[0] * x[1] + 2 * x[0] * x[2];
       },
       [](const Vec& x) {
         return Vec{3 - x[0] - x[1] - 2 * x[2], x[0], x[1], x[2]};
       },
       nullptr,
       {4.0 / 3, 7.0 / 9, 4.0 / 9},
       1.0 / 9},
      {"HS071",
       4,
       9,
       1,
       {1, 5, 5, 1},
       {},
       {},
       [](const Vec& x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; },
       [](const Vec& x) {
         Vec g{x[0] * x[1] * x[2] * x[3] - 25};
         for (int i = 0; i < 4; ++i) {
           g.push_back(x[i] - 1);
           g.push_back(5 - x[i]);
         }
         return g;
       },
       [](const Vec& x) { return Vec{x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40}; },
       {1.0, 4.7429994, 3.8211503, 1.3794082},
       17.0140173},
  };
}

class OrvantaHockSchittkowski : public ::testing::TestWithParam<HsProblem> {};

TEST_P(OrvantaHockSchittkowski, SolveNlpReachesTheKnownOptimum) {
  const HsProblem& p = GetParam();
  const Solver::Result r = Solver::SolveNlp(p.nx, p.ng, p.nh, &p.x0, Callback(p), nullptr);
  EXPECT_TRUE(r.Converged()) << p.name << ": " << r.ErrorMessage() << " after " << r.Iterations;
  EXPECT_EQ(r.ErrorCode, 0) << p.name;
  // The outer loop stops once the constraint norm is below 1e-7 and the
  // relative change of the penalty function below 1e-7; the optimum is then
  // met to about 1e-7 in value, and to the book's 8 digits for HS071.
  EXPECT_NEAR(r.F, p.fStar, 1e-6 * std::max(1.0, std::fabs(p.fStar))) << p.name;
  for (int i = 0; i < p.nx; ++i) EXPECT_NEAR(r.X[i], p.xStar[i], 1e-5) << p.name << " x" << i;
  EXPECT_EQ(r.VerboseStats.size(), static_cast<std::size_t>(r.Iterations)) << p.name;
}

INSTANTIATE_TEST_SUITE_P(Ba, OrvantaHockSchittkowski, ::testing::ValuesIn(Problems()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Same problems, with the box handed to the bounded wrapper instead of
// written as inequality rows.
TEST(OrvantaNlpSolverBounded, Hs035WithNativeBoxReachesTheOptimum) {
  const Solver::UserFunction f = [](Vec& x, int) {
    Solver::Evaluation ev;
    ev.F = 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
           2 * x[0] * x[1] + 2 * x[0] * x[2];
    ev.G = Vec{3 - x[0] - x[1] - 2 * x[2]};
    ev.H = Vec();
    return ev;
  };
  const Solver::Result r = Solver::SolveNativeBoundConstrainedScalar({0.5, 0.5, 0.5}, f, {0, 0, 0},
                                                                     {kInf, kInf, kInf}, nullptr);
  EXPECT_TRUE(r.Converged()) << r.ErrorMessage();
  EXPECT_NEAR(r.F, 1.0 / 9, 1e-6);
  const Vec xStar{4.0 / 3, 7.0 / 9, 4.0 / 9};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.X[i], xStar[i], 1e-5) << i;
  ASSERT_TRUE(r.LowerBounds.has_value());
  EXPECT_EQ(*r.LowerBounds, Vec({0, 0, 0}));
}

TEST(OrvantaNlpSolverBounded, CrossedBoundsReturnCode101WithTheStart) {
  const Solver::UserFunction f = [](Vec& x, int) {
    return Solver::Evaluation{x[0] * x[0], Vec(), Vec()};
  };
  const Solver::Result r = Solver::SolveNativeBoundConstrainedScalar({3}, f, {2}, {1}, nullptr);
  EXPECT_EQ(r.ErrorCode, 101);
  EXPECT_EQ(r.X, Vec({3}));
  EXPECT_TRUE(std::isnan(r.F));
  EXPECT_EQ(r.ErrorMessage(), "Length of x0 must equal NX.");
}

// Rosenbrock without constraints: the runs end on the near-zero objective,
// on a direction that is no longer downhill, or on their evaluation budget.
TEST(OrvantaNlpSolverUnconstrained, RosenbrockConvergesWithEitherDifferenceMode) {
  const Solver::UserFunction f = [](Vec& x, int) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    return Solver::Evaluation{100 * a * a + b * b, Vec(), Vec()};
  };
  for (bool central : {true, false}) {
    Solver::NlpSolverOptions options;
    options.SymmetricFiniteDiff = central;
    const Vec x0{-1.2, 1};
    const Solver::Result r = Solver::SolveNlp(2, 0, 0, &x0, f, &options);
    EXPECT_TRUE(r.Converged()) << central << ": " << r.ErrorMessage();
    EXPECT_NEAR(r.X[0], 1, 1e-3) << central;
    EXPECT_NEAR(r.X[1], 1, 2e-3) << central;
    EXPECT_LT(r.F, 1e-6) << central;
  }
}

TEST(OrvantaNlpSolverOuterLoop, IterationLimitEndsWithTheCounterPastIt) {
  const HsProblem p = Problems()[2];  // the shifted bowl, solved in more than one pass
  Solver::NlpSolverOptions options;
  options.MaxNlpIterations = 1;
  const Solver::Result r = Solver::SolveNlp(2, 0, 1, &p.x0, Callback(p), &options);
  EXPECT_EQ(r.ConvStatus, Solver::ConvergenceStatus::MaxIterationsReached);
  EXPECT_EQ(r.Iterations, 2);
  EXPECT_EQ(r.VerboseStats.size(), 1u);
  EXPECT_FALSE(r.Converged());
  EXPECT_EQ(r.ErrorMessage(), "Maximum iterations reached without convergence.");
}

TEST(OrvantaNlpSolverOuterLoop, InfeasibleEqualityRunsToTheDefaultLimit) {
  // x^2 + 1 = 0 has no solution, so the constraint norm never falls.
  const Solver::UserFunction f = [](Vec& x, int) {
    return Solver::Evaluation{x[0], Vec(), Vec{x[0] * x[0] + 1}};
  };
  const Vec x0{0.5};
  const Solver::Result r = Solver::SolveNlp(1, 0, 1, &x0, f, nullptr);
  EXPECT_EQ(r.ConvStatus, Solver::ConvergenceStatus::MaxIterationsReached);
  EXPECT_EQ(r.Iterations, 31);
  EXPECT_EQ(r.VerboseStats.size(), 30u);
}

struct CodeCase {
  const char* what;
  int nx, ng, nh;
  bool nullStart;
  bool nullFunction;
  int gLength;  // -1: no inequality array
  int hLength;  // -1: no equality array
  bool throws;
  int code;
  const char* message;
};

class OrvantaValidationCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(OrvantaValidationCodes, BadArgumentsComeBackAsCodes) {
  const CodeCase& c = GetParam();
  const Vec x0(c.nx > 0 ? static_cast<std::size_t>(c.nx) : 0, 1.0);
  Solver::UserFunction f;
  if (!c.nullFunction) {
    f = [c](Vec&, int) {
      if (c.throws) throw std::runtime_error("model failed");
      Solver::Evaluation ev;
      ev.F = 1;
      if (c.gLength >= 0) ev.G = Vec(static_cast<std::size_t>(c.gLength), 1.0);
      if (c.hLength >= 0) ev.H = Vec(static_cast<std::size_t>(c.hLength), 0.0);
      return ev;
    };
  }
  const Vec wrongLength(3, 1.0);
  const Vec* start =
      c.nullStart ? nullptr : (std::string(c.what) == "x0 length" ? &wrongLength : &x0);
  const Solver::Result r = Solver::SolveNlp(c.nx, c.ng, c.nh, start, f, nullptr);
  EXPECT_EQ(r.ErrorCode, c.code) << c.what;
  EXPECT_EQ(r.ErrorMessage(), c.message) << c.what;
  EXPECT_FALSE(r.Converged()) << c.what;
  EXPECT_TRUE(std::isnan(r.F)) << c.what;
  EXPECT_EQ(r.Iterations, 0) << c.what;
  EXPECT_TRUE(r.VerboseStats.empty()) << c.what;
  EXPECT_EQ(r.G.size(), static_cast<std::size_t>(std::max(c.ng, 0))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Ba, OrvantaValidationCodes,
    ::testing::Values(
        CodeCase{"no variables", 0, 0, 0, false, false, 0, 0, false, 2,
                 "Initialization error: NX < 1."},
        CodeCase{"null start", 2, 0, 0, true, false, 0, 0, false, 100, "x0 cannot be null."},
        CodeCase{"x0 length", 2, 0, 0, false, false, 0, 0, false, 101,
                 "Length of x0 must equal NX."},
        CodeCase{"null function", 2, 0, 0, false, true, 0, 0, false, 102,
                 "User function delegate cannot be null."},
        CodeCase{"throwing function", 2, 0, 0, false, false, 0, 0, true, 103,
                 "userFunc threw during validation."},
        CodeCase{"no inequality array", 2, 1, 0, false, false, -1, 0, false, 104,
                 "userFunc returned null inequality constraints array; expected length NG."},
        CodeCase{"no equality array", 2, 0, 1, false, false, 0, -1, false, 105,
                 "userFunc returned null equality constraints array; expected length NH."},
        CodeCase{"inequality count", 2, 2, 0, false, false, 1, 0, false, 106,
                 "userFunc returned wrong number of inequality constraints (length != NG)."},
        CodeCase{"equality count", 2, 0, 1, false, false, 0, 2, false, 107,
                 "userFunc returned wrong number of equality constraints (length != NH)."}));

TEST(OrvantaNlpSolverResult, MessagesFollowStatusThenCode) {
  Solver::Result r;
  r.X = {1};
  r.ConvStatus = Solver::ConvergenceStatus::FunctionDecrease;
  EXPECT_TRUE(r.Converged());
  EXPECT_EQ(r.ErrorMessage(), "Success.");

  r.H = {2e-4};
  EXPECT_FALSE(r.Converged());
  EXPECT_EQ(r.ErrorMessage(), "Constraints not satisfied or solution did not converge.");
  r.H.clear();

  r.LowerBounds = Vec{-kInf};
  r.UpperBounds = Vec{0.99995};
  EXPECT_TRUE(r.Converged());  // within the slack of 1e-4
  r.UpperBounds = Vec{0.9998};
  EXPECT_FALSE(r.Converged());
  r.UpperBounds.reset();

  r.ErrorCode = -999;
  EXPECT_EQ(r.ErrorMessage(), "Unknown error code: -999");
  r.ConvStatus = Solver::ConvergenceStatus::MaxIterationsReached;
  EXPECT_EQ(r.ErrorMessage(), "Maximum iterations reached without convergence.");

  const std::vector<std::pair<int, const char*>> runtime = {
      {-31, "Runtime error: penalty offsets (NGK/NGL/NHK/NHL) not initialized."},
      {-2, "Runtime error: non-positive Hessian diagonal detected during Minimize (DMIN <= 0)."},
      {-1, "Runtime error: unconstrained minimization failed (Minimize)."},
      {4, "Initialization error: NG < 0."},
      {5, "Initialization error: NH < 0."},
      {7, "Initialization error: X-array storage exceeded (NXSR > N[0])."},
      {8, "Initialization error: F-array storage exceeded (3*NF > N[1])."},
      {9, "Initialization error: G-array storage exceeded (NGSR > N[2])."},
      {10, "Initialization error: H-array storage exceeded (NHSR > N[3])."}};
  for (const auto& [code, text] : runtime) {
    Solver::Result failed;
    failed.ErrorCode = code;
    EXPECT_EQ(failed.ErrorMessage(), text) << code;
  }
}

// A workspace set up as a solve sets it up, at the point x.
Solver::Workspace MakeWorkspace(int nx, int ng, int nh, const Vec& x, Solver::UserFunction& f) {
  Solver::Workspace w;
  const int m = std::max(nx, ng + nh);
  w.N[0] = m * m + nx * (m + 7) + nx * (nx + 1) / 2;
  w.N[1] = 12;
  w.N[2] = 6 * ng;
  w.N[3] = 5 * nh;
  w.N[5] = nx;
  w.N[6] = 4;
  w.N[7] = ng;
  w.N[8] = nh;
  w.X.assign(static_cast<std::size_t>(4 * nx + nx * (nx + 1) / 2), 0.0);
  std::copy(x.begin(), x.end(), w.X.begin());
  w.F.assign(12, 0.0);
  w.G.assign(static_cast<std::size_t>(6 * ng), 0.0);
  w.H.assign(static_cast<std::size_t>(5 * nh), 0.0);
  w.Steps.assign(static_cast<std::size_t>(nx), 0.0);
  w.Func = &f;
  int error = -7;
  Solver::NlpInitialize(w, error);
  EXPECT_EQ(error, 0);
  w.RPAR[25] = 5;  // the default growth factor, as a solve applies it
  return w;
}

// One inequality and two equalities.
Solver::Workspace SmallWorkspace(Solver::UserFunction& f) {
  return MakeWorkspace(2, 1, 2, {0, 0}, f);
}

TEST(OrvantaNlpSolverPenalty, SatisfiedInequalityWithZeroMultiplierAddsNothing) {
  double gValue = 2;
  Solver::UserFunction f = [&gValue](Vec&, int) {
    return Solver::Evaluation{3, Vec{gValue}, Vec{0, 0}};
  };
  Solver::Workspace w = SmallWorkspace(f);
  ASSERT_EQ(Solver::Penalty(w), 0);
  EXPECT_EQ(w.F[0], 3);
  EXPECT_EQ(w.F[1], 3);
  gValue = -1;  // violated: lambda*g + r*g^2 = 0 + 1
  ASSERT_EQ(Solver::Penalty(w), 0);
  EXPECT_EQ(w.F[0], 4);
  EXPECT_EQ(w.F[2], 1);
}

TEST(OrvantaNlpSolverPenalty, ParametersGrowFromTheSecondUpdateForLargeViolationsOnly) {
  Solver::UserFunction f = [](Vec&, int) { return Solver::Evaluation{0, Vec{-0.1}, Vec{1, 0.1}}; };
  Solver::Workspace w = SmallWorkspace(f);
  ASSERT_EQ(Solver::Penalty(w), 0);
  ASSERT_EQ(Solver::PenSet(w, 1), 0);
  EXPECT_EQ(w.H[6], 1);  // r of the equalities at offset 3*NH
  EXPECT_EQ(w.H[7], 1);
  EXPECT_EQ(w.G[3], 1);
  // Classical update (the violation 1 is above 0.01): mu += 2*r*h,
  // lambda = min(0, lambda + 2*r*g).
  EXPECT_EQ(w.H[8], 2);
  EXPECT_DOUBLE_EQ(w.H[9], 0.2);
  EXPECT_DOUBLE_EQ(w.G[4], -0.2);
  ASSERT_EQ(Solver::PenSet(w, 2), 0);
  // Only a violation of at least a quarter of the largest (1) grows, by 5.
  EXPECT_EQ(w.H[6], 5);
  EXPECT_EQ(w.H[7], 1);
  EXPECT_EQ(w.G[3], 1);
  EXPECT_EQ(w.IPAR[5], 3);
}

TEST(OrvantaNlpSolverPenalty, SmallViolationTakesTheLeastSquaresMultiplier) {
  // min x^2 + y^2 subject to x + y - 2 = 0 at its solution (1, 1): the
  // gradient (2, 2) + mu*(1, 1) vanishes for mu = -2. The classical rule
  // would leave mu at 0 there (h = 0).
  Solver::UserFunction f = [](Vec& x, int) {
    return Solver::Evaluation{x[0] * x[0] + x[1] * x[1], Vec(), Vec{x[0] + x[1] - 2}};
  };
  Solver::Workspace w = MakeWorkspace(2, 0, 1, {1, 1}, f);
  ASSERT_EQ(Solver::Penalty(w), 0);
  ASSERT_EQ(Solver::PenSet(w, 1), 0);
  // Forward differences of step 3e-8: the gradient is off by about s = 3e-8.
  EXPECT_NEAR(w.H[4], -2, 1e-6);
}

TEST(OrvantaNlpSolverKernels, SolveLinearSystemWithCompletePivoting) {
  // [[2, 1, 1], [4, -6, 0], [-2, 7, 2]] x = [5, -2, 9]: x = (1, 1, 2), det -16.
  const Solver::LinearSolution s =
      Solver::SolveLinearSystem(3, {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}}, {5, -2, 9});
  ASSERT_EQ(s.Status, 1);
  EXPECT_NEAR(s.Y[0], 1, 1e-14);
  EXPECT_NEAR(s.Y[1], 1, 1e-14);
  EXPECT_NEAR(s.Y[2], 2, 1e-14);
  EXPECT_NEAR(s.Determinant, -16, 1e-12);

  const Solver::LinearSolution one = Solver::SolveLinearSystem(1, {{4}}, {2});
  EXPECT_EQ(one.Y, Vec({0.5}));
  EXPECT_EQ(one.Determinant, 4);

  for (const auto& singular : {Solver::SolveLinearSystem(2, {{1, 2}, {2, 4}}, {1, 2}),
                               Solver::SolveLinearSystem(1, {{0}}, {1}),
                               Solver::SolveLinearSystem(2, {{0, 0}, {0, 0}}, {1, 1})}) {
    EXPECT_EQ(singular.Status, 3);
    EXPECT_EQ(singular.Determinant, 0);
  }
}

TEST(OrvantaNlpSolverKernels, DifferenceStepsAndPackedIdentity) {
  Vec steps(2);
  Solver::FindFD(2, {0, -3}, steps);
  EXPECT_NEAR(steps[0], 1.8067e-7, 1e-11);
  EXPECT_NEAR(steps[1], 4 * 1.8067e-7, 4e-11);

  Vec packed(1 + 6, -1.0);
  Solver::PackIdentity(3, packed, 1);
  EXPECT_EQ(packed, Vec({-1, 1, 0, 0, 1, 0, 1}));
}

// ---- The bounds-only minimiser ----

TEST(OrvantaNlpSolverBoundsOnly, Hs001WithOneBoundReachesTheOptimum) {
  // HS001: Rosenbrock's function with x2 >= -1.5, optimum 0 at (1, 1).
  const Solver::Objective f = [](const Vec& x) {
    const double a = x[1] - x[0] * x[0], b = 1 - x[0];
    return 100 * a * a + b * b;
  };
  const Solver::Result r =
      Solver::SolveBoundsOnlyScalar({-2, 1}, f, {-kInf, -1.5}, {kInf, kInf}, nullptr, false, false);
  EXPECT_TRUE(r.Converged()) << r.ErrorMessage();
  EXPECT_EQ(r.ConvStatus, Solver::ConvergenceStatus::ObjectiveConstraint);
  // Stops at a projected gradient below 1e-6; near the optimum the
  // curvature (about 1000 along the valley's normal, 0.4 along it) puts
  // the point within about 1e-5.
  EXPECT_NEAR(r.X[0], 1, 1e-4);
  EXPECT_NEAR(r.X[1], 1, 2e-4);
  EXPECT_LT(r.F, 1e-9);
  EXPECT_TRUE(r.G.empty());
  EXPECT_TRUE(r.H.empty());
}

TEST(OrvantaNlpSolverBoundsOnly, TwoFiniteBoxesStartFromTheBestGridPoint) {
  // The minimum sits on the grid point (lb + 0.5 width, lb + 0.25 width):
  // starting from the corner (1, 1), the seed lands on it and the gradient
  // there is zero, so no iteration runs.
  const Solver::Objective f = [](const Vec& x) {
    return (x[0] - 0.5) * (x[0] - 0.5) + (x[1] - 0.25) * (x[1] - 0.25);
  };
  const Solver::Result r =
      Solver::SolveBoundsOnlyScalar({1, 1}, f, {0, 0}, {1, 1}, nullptr, false, false);
  EXPECT_TRUE(r.Converged());
  EXPECT_EQ(r.Iterations, 0);
  EXPECT_EQ(r.X, Vec({0.5, 0.25}));
  EXPECT_EQ(r.F, 0);
}

TEST(OrvantaNlpSolverBoundsOnly, StartOutsideTheBoxIsClampedAndBoundsHold) {
  // min (x - 5)^2 on [0, 2] from 7: the answer is the bound 2.
  const Solver::Objective f = [](const Vec& x) { return (x[0] - 5) * (x[0] - 5); };
  const Solver::Result r = Solver::SolveBoundsOnlyScalar({7}, f, {0}, {2}, nullptr, false, false);
  EXPECT_TRUE(r.Converged());
  EXPECT_EQ(r.X, Vec({2}));
  EXPECT_EQ(r.Iterations, 0);  // at the bound the gradient pushes outward
  EXPECT_EQ(r.F, 9);
}

TEST(OrvantaNlpSolverBoundsOnly, FailuresAreCodes) {
  const Solver::Objective f = [](const Vec& x) { return x[0]; };
  const Solver::Result crossed =
      Solver::SolveBoundsOnlyScalar({1}, f, {2}, {1}, nullptr, false, false);
  EXPECT_EQ(crossed.ErrorCode, 101);
  EXPECT_EQ(crossed.X, Vec({1}));

  // Non-finite everywhere but at the start: the difference gradient sees
  // no finite neighbour, is 0, and the start is taken as it is.
  const Solver::Objective spike = [](const Vec& x) {
    if (x[0] == 1) return 1.0;
    throw std::runtime_error("outside the domain");
  };
  const Solver::Result isolated =
      Solver::SolveBoundsOnlyScalar({1}, spike, {-kInf}, {kInf}, nullptr, false, false);
  EXPECT_TRUE(isolated.Converged());
  EXPECT_EQ(isolated.X, Vec({1}));

  // Downhill to the right up to 1, undefined beyond: the first trials
  // overshoot into NaN, the shorter ones are accepted until the point sits
  // within 2^-39 of 1, where no trial of the 40 is accepted any more; without
  // the small-step stop that is a failed run with code -1.
  const Solver::Objective cliff = [](const Vec& x) { return x[0] <= 1 ? -x[0] : std::nan(""); };
  const Solver::Result failed =
      Solver::SolveBoundsOnlyScalar({1 - 1e-6}, cliff, {-kInf}, {kInf}, nullptr, false, false);
  EXPECT_EQ(failed.ErrorCode, -1);
  EXPECT_FALSE(failed.Converged());
  EXPECT_EQ(failed.ErrorMessage(), "Runtime error: unconstrained minimization failed (Minimize).");
}

TEST(OrvantaNlpSolverBoundsOnly, StopRequestsPassThrough) {
  const Solver::Objective f = [](const Vec&) -> double { throw NlpSolveAborted("stop"); };
  EXPECT_THROW(Solver::SolveBoundsOnlyScalar({1}, f, {0}, {2}, nullptr, false, false),
               NlpSolveAborted);
}

}  // namespace
}  // namespace varkolin
