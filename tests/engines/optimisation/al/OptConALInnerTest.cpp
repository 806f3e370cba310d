// The augmented-Lagrangian solver's inner minimisers and their utilities:
// the finite-difference CG/BFGS minimiser, the projected BFGS methods and
// the change of variables, checked on functions with known minima.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engines/optimisation/al/OptConAL.h"
#include "tests/engines/optimisation/OptimisationTestSupport.h"

namespace varkolin {
namespace {

using opttest::kInf;
using opttest::Rosenbrock;
using opttest::Vector;

struct Minimiz2Case {
  const char* name;
  int method;
  OptConAL::Objective objective;
  Vector start;
  Vector minimum;
};

class Minimiz2Minima : public ::testing::TestWithParam<Minimiz2Case> {};

// Both directions (Shanno's CG with Beale restarts and BFGS) reach the known
// minimum; with eps 1e-8 on the gradient and a condition number up to ~2500
// (Rosenbrock at its minimum) the point is accurate to about 1e-5.
TEST_P(Minimiz2Minima, ReachesTheKnownMinimum) {
  const Minimiz2Case& c = GetParam();
  Vector x = c.start;
  int flag = -1, iterations = 0, gradients = 0;
  double f = kInf;
  OptConAL::MINIMIZ2(c.objective, c.method, static_cast<int>(x.size()), 100000, flag, iterations, f,
                     1e-8, x, nullptr, [&gradients] { ++gradients; });
  EXPECT_EQ(flag, 0) << c.name;
  ASSERT_EQ(x.size(), c.minimum.size());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.minimum[i], 1e-5) << c.name;
  EXPECT_NEAR(f, c.objective(c.minimum), 1e-9) << c.name;
  EXPECT_GT(iterations, 0);
  EXPECT_GT(gradients, iterations);
}

const OptConAL::Objective kQuadratic = [](const Vector& x) {
  // Minimum at (1, -2, 3) with coupled variables.
  const double a = x[0] - 1, b = x[1] + 2, c = x[2] - 3;
  return 4 * a * a + 2 * a * b + 3 * b * b + c * c;
};

INSTANTIATE_TEST_SUITE_P(
    OptConAL, Minimiz2Minima,
    ::testing::Values(Minimiz2Case{"rosenbrock-bfgs", 2, Rosenbrock, {-1.2, 1}, {1, 1}},
                      Minimiz2Case{"rosenbrock-cg", 1, Rosenbrock, {-1.2, 1}, {1, 1}},
                      Minimiz2Case{"quadratic-bfgs", 2, kQuadratic, {0, 0, 0}, {1, -2, 3}},
                      Minimiz2Case{"quadratic-cg", 1, kQuadratic, {0, 0, 0}, {1, -2, 3}},
                      Minimiz2Case{"quadratic-other-method", 7, kQuadratic, {5, 5, 5}, {1, -2, 3}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

TEST(OptConALMinimiz2, BudgetBelowTwoGradientsStopsAtTheFirstTrialPoint) {
  // n = 2: a gradient costs 5 evaluations; the start uses 5, the first trial
  // another 5, which exceeds 9.
  Vector x = {-1.2, 1};
  int flag = -1, iterations = 0;
  double f = 0;
  int calls = 0;
  const OptConAL::Objective counted = [&calls](const Vector& v) {
    ++calls;
    return Rosenbrock(v);
  };
  OptConAL::MINIMIZ2(counted, 2, 2, 9, flag, iterations, f, 1e-8, x, nullptr, nullptr);
  EXPECT_EQ(flag, static_cast<int>(OptConAL::Minimiz2IFLAG::MaxFuncEvals));
  EXPECT_EQ(iterations, 1);
  EXPECT_EQ(calls, 10);
  EXPECT_NE(x, (Vector{-1.2, 1}));  // the trial point, not the start
  EXPECT_EQ(f, Rosenbrock(x));
}

TEST(OptConALMinimiz2, StationaryStartReturnsAtOnce) {
  Vector x = {1, 1};
  int flag = -1, iterations = -1;
  double f = kInf;
  int progressCalls = 0;
  OptConAL::MINIMIZ2(
      Rosenbrock, 2, 2, 1000, flag, iterations, f, 1e-6, x,
      [&progressCalls](double, double, double, double) { ++progressCalls; }, nullptr);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(progressCalls, 0);
  EXPECT_EQ(x, (Vector{1, 1}));
  EXPECT_EQ(f, 0);
}

TEST(OptConALMinimiz2, OneVariableTakesTheSameStepsWithEitherMethod) {
  // With n = 1 both directions are the secant step and both use unit trial
  // factors after the first iteration, so the runs coincide.
  const OptConAL::Objective f1 = [](const Vector& x) { return std::cosh(x[0] - 2) + 0.1 * x[0]; };
  Vector a = {5}, b = {5};
  int flagA = -1, flagB = -1, itA = 0, itB = 0;
  double fa = 0, fb = 0;
  OptConAL::MINIMIZ2(f1, 1, 1, 10000, flagA, itA, fa, 1e-10, a, nullptr, nullptr);
  OptConAL::MINIMIZ2(f1, 2, 1, 10000, flagB, itB, fb, 1e-10, b, nullptr, nullptr);
  EXPECT_EQ(flagA, 0);
  EXPECT_EQ(flagB, 0);
  EXPECT_EQ(itA, itB);
  EXPECT_NEAR(a[0], b[0], 1e-12);
  // sinh(x - 2) = -0.1
  EXPECT_NEAR(a[0], 2 + std::asinh(-0.1), 1e-7);
}

TEST(OptConALMinimiz2, ReportsProgressAfterEachAcceptedStep) {
  Vector x = {-1.2, 1};
  int flag = -1, iterations = 0;
  double f = 0;
  std::vector<double> values;
  OptConAL::MINIMIZ2(
      Rosenbrock, 2, 2, 100000, flag, iterations, f, 1e-8, x,
      [&values](double value, double, double, double alpha) {
        EXPECT_GT(alpha, 0);
        values.push_back(value);
      },
      nullptr);
  ASSERT_EQ(flag, 0);
  ASSERT_FALSE(values.empty());
  // Every accepted step satisfies the sufficient-decrease test.
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i], values[i - 1]);
  EXPECT_EQ(values.back(), f);
}

TEST(OptConALProjected, StartsFromTheClippedPointAndStopsOnTheBox) {
  // min (x - 3)^2 + (y + 1)^2 on [0, 2]^2: the minimum is the corner (2, 0).
  const OptConAL::Objective f = [](const Vector& v) {
    return (v[0] - 3) * (v[0] - 3) + (v[1] + 1) * (v[1] + 1);
  };
  OptConAL::Options options;
  std::vector<Vector> seen;
  const OptConAL::Objective recorded = [&](const Vector& v) {
    seen.push_back(v);
    return f(v);
  };
  const OptConAL::ProjectedMinimizeResult r =
      OptConAL::MinimizeProjected(recorded, {-5, 9}, {0, 0}, {2, 2}, options);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (Vector{0, 2}));
  for (const Vector& v : seen) {
    EXPECT_TRUE(v[0] >= 0 && v[0] <= 2 && v[1] >= 0 && v[1] <= 2);
  }
  EXPECT_EQ(r.Flag, 0);
  EXPECT_NEAR(r.X[0], 2, 1e-12);
  EXPECT_NEAR(r.X[1], 0, 1e-12);
  EXPECT_DOUBLE_EQ(r.F, 2);
  EXPECT_GT(r.GradEvals, 1);
  EXPECT_GT(r.LastStepSize, 0);
}

TEST(OptConALProjected, GradientPointingOutOfTheBoxAtABoundIsStationary) {
  // At the upper bound x = 1 the gradient of -x is -1 (descent leaves the
  // box): the projected gradient is zero and nothing moves.
  const OptConAL::Objective f = [](const Vector& v) { return -v[0]; };
  OptConAL::Options options;
  const OptConAL::ProjectedMinimizeResult r =
      OptConAL::MinimizeProjected(f, {1}, {0}, {1}, options);
  EXPECT_EQ(r.Flag, 0);
  EXPECT_EQ(r.Iterations, 0);
  EXPECT_EQ(r.ProjectedGradNorm, 0);
  EXPECT_EQ(r.X, (Vector{1}));
  EXPECT_EQ(r.LastStepSize, 0);
}

struct HeldCase {
  const char* name;
  OptConAL::Objective objective;
  Vector start, lower, upper, minimum;
  double fStar;
};

// Coupled quadratics whose minimum holds x on its lower bound (the gradient
// pushes outward there): after a few quasi-Newton updates the direction
// would move x back inward, uphill, and the line search would fail. Each
// routine must reach the minimum along the bound instead.
class HeldOnABound : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldOnABound, EveryProjectedRoutineReachesTheMinimum) {
  const HeldCase& c = GetParam();
  OptConAL::Options options;
  const OptConAL::ProjectedMinimizeResult p =
      OptConAL::MinimizeProjected(c.objective, c.start, c.lower, c.upper, options);
  EXPECT_EQ(p.Flag, 0) << c.name;
  EXPECT_NEAR(p.F, c.fStar, 1e-10) << c.name;
  for (bool nativeScale : {true, false}) {
    const OptConAL::Result b = OptConAL::MinimizeBoundsOnlyScalar(
        c.objective, nullptr, c.start, &c.lower, &c.upper, &options, nativeScale, false);
    EXPECT_TRUE(b.Ok) << c.name << nativeScale << b.Message;
    EXPECT_NEAR(b.F, c.fStar, 1e-10) << c.name << nativeScale;
    EXPECT_EQ(b.X[0], c.minimum[0]) << c.name << nativeScale;
    EXPECT_NEAR(b.X[1], c.minimum[1], 1e-6) << c.name << nativeScale;
  }
  EXPECT_EQ(p.X[0], c.minimum[0]) << c.name;
  EXPECT_NEAR(p.X[1], c.minimum[1], 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(OptConAL, HeldOnABound,
                         ::testing::Values(
                             // 5 (x + y - 2)^2 + (x - y)^2 + 20 x on [0, 3] x [-3, 3]: df/dx = 40/3
                             // at (0, 5/3), f* = 10/3.
                             HeldCase{"sum",
                                      [](const Vector& v) {
                                        const double s = v[0] + v[1] - 2, d = v[0] - v[1];
                                        return 5 * s * s + d * d + 20 * v[0];
                                      },
                                      {2.9, 2.9},
                                      {0, -3},
                                      {3, 3},
                                      {0, 5.0 / 3},
                                      10.0 / 3},
                             // 10 (x - y)^2 + (y - 3)^2 + 4 x on [1, 5] x [0, 5]: df/dx = 4/11 at
                             // (1, 13/11), f* = 4 + 440/121.
                             HeldCase{"difference",
                                      [](const Vector& v) {
                                        const double d = v[0] - v[1];
                                        return 10 * d * d + (v[1] - 3) * (v[1] - 3) + 4 * v[0];
                                      },
                                      {2, 0.5},
                                      {1, 0},
                                      {5, 5},
                                      {1, 13.0 / 11},
                                      4 + 440.0 / 121}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptConALProjected, AWarmStartCarriesTheCurvatureToTheNextRun) {
  // An elongated quadratic, minimum (1, 2): the first run learns its
  // curvature; a second run from a nearby point starting from that
  // curvature needs fewer steps than one starting from the identity.
  const OptConAL::Objective f = [](const Vector& v) {
    return (v[0] - 1) * (v[0] - 1) + 100 * (v[1] - 2) * (v[1] - 2);
  };
  const Vector lo = {-50, -50}, hi = {50, 50};
  OptConAL::Options options;
  OptConAL::InverseHessian learnt;
  const OptConAL::ProjectedMinimizeResult first =
      OptConAL::MinimizeProjected(f, {7, -3}, lo, hi, options, &learnt);
  ASSERT_EQ(first.Flag, 0);
  ASSERT_EQ(learnt.size(), 2u);
  const OptConAL::ProjectedMinimizeResult warm =
      OptConAL::MinimizeProjected(f, {1.5, 2.5}, lo, hi, options, &learnt);
  const OptConAL::ProjectedMinimizeResult cold =
      OptConAL::MinimizeProjected(f, {1.5, 2.5}, lo, hi, options);
  for (const auto* r : {&first, &warm, &cold}) {
    EXPECT_EQ(r->Flag, 0);
    EXPECT_NEAR(r->X[0], 1, 1e-5);
    EXPECT_NEAR(r->X[1], 2, 1e-5);
  }
  EXPECT_LT(warm.Iterations, cold.Iterations);
}

TEST(OptConALProjected, ALimitedGradientStepStaysInTheStartsBasin) {
  // (x^2 - 1)^2 - 0.3 x on [-10, 10] from x = 3, on the slope down to the
  // well at x = 1.0355787 (f = -0.3054285). The first gradient step taken
  // whole is about 860 long, and the first lower point the backtracking
  // finds lies past the hump, on the way to the well at x = -0.9601496
  // (f = 0.2941465). Limited to the variable's scale it stops at the hump
  // and goes on down the start's side.
  const OptConAL::Objective f = [](const Vector& v) {
    const double w = v[0] * v[0] - 1;
    return w * w - 0.3 * v[0];
  };
  OptConAL::Options options;
  const OptConAL::ProjectedMinimizeResult r =
      OptConAL::MinimizeProjected(f, {3}, {-10}, {10}, options, nullptr, true);
  EXPECT_EQ(r.Flag, 0);
  // The well solves 4x(x^2 - 1) = 0.3. The gradient test (1e-6 on the
  // gradient times the scale 3) with f'' = 8.9 there puts x within 1e-7.
  EXPECT_NEAR(r.X[0], 1.0355787140888513, 1e-6);
  EXPECT_NEAR(r.F, -0.30542848374391596, 1e-10);
}

TEST(OptConALProjected, GradientTestIsRelativeToTheSizeOfTheFunction) {
  // Around f = 1e5 central differences with a step of 1e-6 carry a rounding
  // error of about 1e-5 in the gradient: an absolute test of 1e-6 could only
  // end in a failed line search. Relative to |f| it is met at the minimum.
  const OptConAL::Objective f = [](const Vector& v) {
    return 1e5 + (v[0] - 1) * (v[0] - 1) + (v[1] + 2) * (v[1] + 2);
  };
  OptConAL::Options options;
  const OptConAL::ProjectedMinimizeResult r =
      OptConAL::MinimizeProjected(f, {4, 3}, {-10, -10}, {10, 10}, options);
  EXPECT_EQ(r.Flag, 0);
  EXPECT_LE(r.ProjectedGradNorm, options.InnerEps * r.F);
  EXPECT_NEAR(r.F, 1e5, 1e-6 * 1e5);
}

TEST(OptConALProjected, IterationLimitGivesFlagOne) {
  OptConAL::Options options;
  options.MaxInner = 2;
  const OptConAL::ProjectedMinimizeResult r =
      OptConAL::MinimizeProjected(Rosenbrock, {-1.2, 1}, {-5, -5}, {5, 5}, options);
  EXPECT_EQ(r.Flag, 1);
  EXPECT_EQ(r.Iterations, 2);
}

struct BoundsOnlyCase {
  const char* name;
  OptConAL::Objective objective;
  Vector start, lower, upper;
  int maxInner;
  bool floor;
  bool ok;
  int flag;
  const char* message;
  int iterations;  // -1: not checked
};

class BoundsOnlyOutcomes : public ::testing::TestWithParam<BoundsOnlyCase> {};

TEST_P(BoundsOnlyOutcomes, EndWithTheirMessage) {
  const BoundsOnlyCase& c = GetParam();
  OptConAL::Options options;
  options.MaxInner = c.maxInner;
  const OptConAL::Result r = OptConAL::MinimizeBoundsOnlyScalar(
      c.objective, nullptr, c.start, &c.lower, &c.upper, &options, true, c.floor);
  EXPECT_EQ(r.Ok, c.ok) << c.name;
  EXPECT_EQ(r.LastInnerFlag, c.flag) << c.name;
  EXPECT_EQ(r.Message, c.message) << c.name;
  if (c.iterations >= 0) {
    EXPECT_EQ(r.Iterations, c.iterations) << c.name;
  }
  EXPECT_EQ(r.ConstraintEvals, 0);
  EXPECT_EQ(r.FeasibilityNorm, 0);
}

// -x up to 1, unevaluable beyond: every trial from x = 1 fails although the
// gradient there is -1.
const OptConAL::Objective kWall = [](const Vector& v) { return v[0] <= 1 ? -v[0] : NAN; };

INSTANTIATE_TEST_SUITE_P(
    OptConAL, BoundsOnlyOutcomes,
    ::testing::Values(BoundsOnlyCase{"tolerance",
                                     Rosenbrock,
                                     {-1.2, 1},
                                     {-5, -5},
                                     {5, 5},
                                     1000,
                                     false,
                                     true,
                                     0,
                                     "Bounds-only scalar: projected-gradient tolerance met.",
                                     -1},
                      BoundsOnlyCase{"limit",
                                     Rosenbrock,
                                     {-1.2, 1},
                                     {-5, -5},
                                     {5, 5},
                                     3,
                                     false,
                                     false,
                                     2,
                                     "Bounds-only scalar: projected BFGS reached MaxInner.",
                                     3},
                      BoundsOnlyCase{"corner",
                                     [](const Vector& v) { return v[0] + v[1]; },
                                     {0, 0},
                                     {0, 0},
                                     {1, 1},
                                     1000,
                                     false,
                                     true,
                                     0,
                                     "Bounds-only scalar: projected-gradient tolerance met.",
                                     0},
                      // A start that no step improves is no stationary floor: no step was
                      // ever taken, so nothing shows the search ran out of room.
                      BoundsOnlyCase{"wall-floor",
                                     kWall,
                                     {1},
                                     {0},
                                     {2},
                                     1000,
                                     true,
                                     false,
                                     2,
                                     "Bounds-only scalar: projected line search failed.",
                                     1},
                      BoundsOnlyCase{"wall",
                                     kWall,
                                     {1},
                                     {0},
                                     {2},
                                     1000,
                                     false,
                                     false,
                                     2,
                                     "Bounds-only scalar: projected line search failed.",
                                     1}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

TEST(OptConALBoundsOnly, MinimumInsideTheBoxWithTraceAndExplicitValues) {
  OptConAL::Options options;
  options.Trace = true;
  options.TraceMaxPoints = 3;
  int explicitCalls = 0;
  const OptConAL::ExplicitValues explicitValues = [&explicitCalls] {
    ++explicitCalls;
    OrderedMap<double> values;
    values.Set("k", 2);
    return values;
  };
  const Vector lo = {-5, -5}, hi = {5, 5};
  const OptConAL::Result r = OptConAL::MinimizeBoundsOnlyScalar(
      Rosenbrock, explicitValues, {-1.2, 1}, &lo, &hi, &options, false, false);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_NEAR(r.X[0], 1, 1e-5);
  EXPECT_NEAR(r.X[1], 1, 1e-5);
  EXPECT_EQ(explicitCalls, 1);
  ASSERT_NE(r.ExplicitValues.Find("k"), nullptr);
  EXPECT_TRUE(r.HasTrace);
  EXPECT_EQ(r.TraceF.size(), 3u);
  EXPECT_EQ(r.TraceFeas, Vector(3, 0.0));
  EXPECT_EQ(r.TraceActiveIneq, std::vector<int>(3, 0));
  EXPECT_EQ(r.TraceStep.front(), 0);  // the start
  EXPECT_GT(r.FuncEvals, r.GradEvals);
}

TEST(OptConALBoundsOnly, InvalidBoundsFailWithTheValidationText) {
  const Vector lo = {0, 2}, hi = {1, 1};
  const OptConAL::Result r = OptConAL::MinimizeBoundsOnlyScalar(Rosenbrock, nullptr, {0.5, 1.5},
                                                                &lo, &hi, nullptr, false, false);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message, "Invalid bounds at index 1: lower must be less than or equal to upper.");
  EXPECT_EQ(r.LastInnerFlag, 3);
  EXPECT_EQ(r.X, (Vector{0.5, 1.5}));
  EXPECT_TRUE(std::isnan(r.F));
}

TEST(OptConALBoundsOnly, AStopRequestIsNotTakenForAFailedEvaluation) {
  const OptConAL::Objective aborting = [](const Vector&) -> double {
    throw OptConAL::SolveAborted("stop");
  };
  const Vector lo = {0}, hi = {1};
  EXPECT_THROW(
      OptConAL::MinimizeBoundsOnlyScalar(aborting, nullptr, {0.5}, &lo, &hi, nullptr, false, false),
      OptConAL::SolveAborted);
}

TEST(OptConALTransform, PackAndUnpackAreInverseForEveryBoundKind) {
  const Vector lower = {-2, 1, -kInf, -kInf};
  const Vector upper = {3, kInf, 4, kInf};
  const Vector x = {0.7, 2.5, -1.25, 12};
  const OptConAL::VariableTransform t =
      OptConAL::VariableTransform::Build(x, lower, upper, nullptr);
  EXPECT_EQ(t.Scale, (Vector{1, 2.5, 1.25, 12}));
  const Vector z = t.Pack(x);
  const Vector back = t.Unpack(z);
  for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(back[j], x[j], 1e-12 * 12) << j;
  // Any z maps into the box.
  for (double v : {-50.0, -3.0, 0.0, 2.0, 40.0}) {
    const Vector inside = t.Unpack(Vector(4, v));
    EXPECT_TRUE(inside[0] >= -2 && inside[0] <= 3);
    EXPECT_GE(inside[1], 1);
    EXPECT_LE(inside[2], 4);
  }
}

TEST(OptConALTransform, APointOnABoundPacksToAFiniteLogit) {
  const Vector scale = {1};
  const OptConAL::VariableTransform t = OptConAL::VariableTransform::Build({0}, {0}, {1}, &scale);
  EXPECT_DOUBLE_EQ(t.Pack({0})[0], std::log(1e-12 / (1 - 1e-12)));
  EXPECT_DOUBLE_EQ(t.Pack({1})[0], std::log(0.999999999999 / (1 - 0.999999999999)));
  const Vector tiny = {0};
  EXPECT_EQ(OptConAL::VariableTransform::Build({0}, {-1}, {1}, &tiny).Scale, Vector{1e-12});
}

TEST(OptConALUtilities, BfgsUpdateSatisfiesTheSecantCondition) {
  std::vector<Vector> h = {{2, 0.5, 0}, {0.5, 1, 0.25}, {0, 0.25, 3}};
  const Vector s = {0.3, -0.2, 0.5};
  const Vector y = {1.0, 0.4, 0.9};
  OptConAL::UpdateInverseHessian(h, s, y, OptConAL::DotProduct(s, y));
  const Vector hy = OptConAL::MatrixVector(h, y);
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(hy[i], s[i], 1e-14);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(h[i][j], h[j][i], 1e-15);
  }
}

TEST(OptConALUtilities, ScalesAndNorms) {
  EXPECT_EQ(OptConAL::BuildNativeScale({0.5, -30, 7, 4}, {0, -kInf, 6.5, 4}, {2, 0, 7.5, 4}),
            (Vector{1, 30, 1, 4}));
  Vector a = {0.5, -4, 2};
  OptConAL::NormalizeMaxAbsInPlace(a);
  EXPECT_EQ(a, (Vector{0.125, -1, 0.5}));
  Vector small = {0.5, -0.25};
  OptConAL::NormalizeMaxAbsInPlace(small);
  EXPECT_EQ(small, (Vector{0.5, -0.25}));
  EXPECT_EQ(OptConAL::InfinityNorm({}), 0);
  EXPECT_EQ(OptConAL::InfinityNorm({1, -3, 2}), 3);
  EXPECT_EQ(OptConAL::PositivePartInfinityNorm({-1, -3}), 0);
  EXPECT_EQ(OptConAL::PositivePartInfinityNorm({-1, 0.5}), 0.5);
  EXPECT_TRUE(std::isnan(OptConAL::InfinityNorm({1, NAN})));
  EXPECT_EQ(OptConAL::DotProduct({}, {}), 0);
  EXPECT_EQ(OptConAL::IdentityMatrix(2), (std::vector<Vector>{{1, 0}, {0, 1}}));
}

}  // namespace
}  // namespace varkolin
