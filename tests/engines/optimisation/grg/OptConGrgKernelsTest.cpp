// The building blocks of the projected-gradient method: guarded
// evaluation, box-aware differences, active rows, projections, the
// regularised symmetric solve and the restoration.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engines/optimisation/grg/OptConGrg.h"
#include "engines/optimisation/model/NlpEvalException.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A run over f(x) = x0^2 + 3 x1 with the given box, options defaulted.
struct RunFixture {
  OptConGrg::Options options = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  OptConGrg::Objective f = [](const Vector& x) { return x[0] * x[0] + 3 * x[1]; };
  OptConGrg::VectorFunction h;
  OptConGrg::VectorFunction c;
  OptConGrg::ExplicitValuesFunction e;

  OptConGrg::Run Make(Vector lower, Vector upper) {
    return OptConGrg::Run(f, h, c, e, Vector(lower.size(), 0.0), std::move(lower), std::move(upper),
                          options, nullptr);
  }
};

TEST(GrgGradient, CentralInsideOneSidedAtAPushedBoundZeroInADegenerateBox) {
  RunFixture fx;
  // Inside: central difference, exact for a quadratic up to rounding.
  OptConGrg::Run inside = fx.Make({-10, -10}, {10, 10});
  Vector g = inside.GradLocal({2, 1}, 0);
  EXPECT_NEAR(g[0], 4, 1e-6);
  EXPECT_NEAR(g[1], 3, 1e-6);
  EXPECT_EQ(inside.funcEvals, 6);  // three per coordinate, the base point included
  EXPECT_EQ(inside.gradEvals, 1);

  // On the pushed upper bound of x0 the plus step is clamped back: a
  // backward difference, whose error for x^2 is h (about 3e-8 here).
  OptConGrg::Run atUpper = fx.Make({-10, -10}, {2 + 1e-10, 10});
  g = atUpper.GradLocal({2, 1}, 0);
  EXPECT_NEAR(g[0], 4, 1e-6);
  EXPECT_GT(std::fabs(g[0] - 4), 1e-9);  // not the central value

  // A box narrower than twice the push holds the coordinate still: 0.
  OptConGrg::Run degenerate = fx.Make({2, -10}, {2 + 1e-10, 10});
  g = degenerate.GradLocal({2, 1}, 0);
  EXPECT_EQ(g[0], 0);
  EXPECT_NEAR(g[1], 3, 1e-6);
}

TEST(GrgEvaluation, NonFiniteValuesAreErrorsAndTrialsTurnThemIntoRejections) {
  RunFixture fx;
  int calls = 0;
  fx.f = [&](const Vector& x) {
    ++calls;
    if (x[0] > 5) throw NlpEvalException("Runtime error while evaluating objective");
    return x[0] < 0 ? kNaN : x[0];
  };
  fx.h = [](const Vector&) { return Vector{0, kInf}; };
  OptConGrg::Run run = fx.Make({-10}, {10});
  try {
    run.fEval({-1});
    FAIL() << "no error";
  } catch (const OptConGrg::NonFiniteValueError& e) {
    EXPECT_STREQ(e.what(), "Objective function produced a non-finite value.");
  }
  double value = 0;
  EXPECT_FALSE(run.TryTrialObjective({-1}, value));
  EXPECT_EQ(value, kInf);
  EXPECT_FALSE(run.TryTrialObjective({6}, value));
  EXPECT_TRUE(run.TryTrialObjective({1}, value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(run.funcEvals, 4);
  EXPECT_THROW(run.fEval({6}), NlpEvalException);
  try {
    run.EvalEqualities({0});
    FAIL() << "no error";
  } catch (const OptConGrg::NonFiniteValueError& e) {
    EXPECT_STREQ(e.what(), "Equality constraint callback produced a non-finite value at index 1.");
  }
  EXPECT_TRUE(run.EvalInequalities({0}).empty());  // absent callback: no rows
}

TEST(GrgActiveSet, ToleranceIsAtLeastOneInAMillion) {
  const OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  EXPECT_EQ(OptConGrg::ActiveInequalityTolerance(o), 1e-6);
  EXPECT_EQ(OptConGrg::CountActiveIneq({-5e-7, -8e-5, 0.3}, o), 2);

  RunFixture fx;
  fx.c = [](const Vector& x) { return Vector{x[0] - 2 - 5e-7, x[1] - 1 - 8e-5}; };
  OptConGrg::Run run = fx.Make({-10, -10}, {10, 10});
  // At (2, 1): c = (-5e-7, -8e-5); only the first is within 1e-6. A slack
  // of 8e-5 is a constraint still ahead, not one to project onto.
  const Matrix J = run.ActiveJacobianAt({2, 1});
  ASSERT_EQ(J.size(), 1u);
  EXPECT_NEAR(J[0][0], 1, 1e-7);
  EXPECT_NEAR(J[0][1], 0, 1e-7);
  EXPECT_EQ(run.jacobianEvals, 6);  // one row: three vector evaluations per coordinate
}

TEST(GrgSymmetricSolve, RegularisesThenFallsBackToTheDiagonal) {
  // [[0]]: the plain factorisation fails, δ = 1e-12 succeeds.
  EXPECT_NEAR(OptConGrg::SolveSymPosDef({{0}}, {1})[0], 1e12, 1e-3);
  // [[-1]]: all seven attempts fail; no positive diagonal, so 0.
  EXPECT_EQ(OptConGrg::SolveSymPosDef({{-1}}, {1})[0], 0);
  const Vector x = OptConGrg::SolveSymPosDef({{4, 2}, {2, 3}}, {2, 1});
  EXPECT_NEAR(x[0], 0.5, 1e-15);
  EXPECT_NEAR(x[1], 0, 1e-15);
  EXPECT_TRUE(OptConGrg::SolveSymPosDef({}, {}).empty());
}

TEST(GrgProjection, KktEstimateAndBoundRules) {
  const Vector lower{0, 0}, upper{10, 10};
  // Interior, no rows: no multipliers and the gradient itself as residual.
  auto [none, residual] = OptConGrg::EstimateKktWithBounds({3, 4}, {}, {5, 5}, lower, upper, 0);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(residual, 5);

  // x0 at its lower bound with the gradient pushing outwards: the bound row
  // explains g0 exactly.
  auto [y, r] = OptConGrg::EstimateKktWithBounds({3, 0}, {}, {0, 5}, lower, upper, 1e-10);
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(*y, Vector{3});
  EXPECT_EQ(r, 0);

  // Projection onto x0 + x1 = const, then the bound rule.
  const Vector p = OptConGrg::ProjectedGradient({1, 3}, {{1, 1}});
  EXPECT_NEAR(p[0], -1, 1e-12);
  EXPECT_NEAR(p[1], 1, 1e-12);
  const Vector pb = OptConGrg::ProjectedGradientWithBounds({2, 0}, {}, {0, 5}, lower, upper, 0);
  EXPECT_EQ(pb, (Vector{0, 0}));
}

TEST(GrgProjection, HeldBoundStaysOutOfTheEqualityTangent) {
  // x0 + x1 = const with x0 on its lower bound and the gradient asking for
  // less x0: the step may only move along the equality if it moves neither
  // coordinate, so the projection is 0, not (0, 1) off the tangent.
  const Vector pb =
      OptConGrg::ProjectedGradientWithBounds({1, 0}, {{1, 1}}, {0, 5}, {0, 0}, {10, 10}, 1e-10);
  EXPECT_NEAR(pb[0], 0, 1e-12);
  EXPECT_NEAR(pb[1], 0, 1e-12);
}

TEST(GrgProjection, InequalityPointingIntoTheFeasibleSideIsReleased) {
  // c = 1 - x <= 0 active at x = 1 with f = (x - 3)^2: g = -4, ∇c = -1, the
  // multiplier of J Jᵀ y = J g is +4, so descent leaves the constraint.
  EXPECT_TRUE(OptConGrg::ReleaseWrongSignInequalities({-4}, {{-1}}, 0).empty());
  // With f = (x + 3)^2 (g = 8) the multiplier is -8: the row stays.
  EXPECT_EQ(OptConGrg::ReleaseWrongSignInequalities({8}, {{-1}}, 0).size(), 1u);
  // Equality rows are never released.
  EXPECT_EQ(OptConGrg::ReleaseWrongSignInequalities({-4}, {{-1}}, 1).size(), 1u);
}

TEST(GrgRestoration, RowsAssembledAndPointMovedOntoTheConstraints) {
  RunFixture fx;
  OptConGrg::Run run = fx.Make({-10, -10}, {10, 10});
  const auto none = [](const Vector&) { return Vector{}; };
  const auto satisfied = [](const Vector& x) { return Vector{x[0] - 20}; };
  Vector x{1, 1};
  EXPECT_EQ(OptConGrg::FeasibilityRestore(x, none, satisfied, run.lower, run.upper, fx.options,
                                          run.RowCountingGradient()),
            0);
  EXPECT_EQ(x, (Vector{1, 1}));

  // A feasible point still assembles the equality rows once.
  const auto line = [](const Vector& x) { return Vector{x[0] + x[1] - 2}; };
  EXPECT_EQ(OptConGrg::FeasibilityRestore(x, line, none, run.lower, run.upper, fx.options,
                                          run.RowCountingGradient()),
            1);
  x = {3, 1};
  const int rows = OptConGrg::FeasibilityRestore(x, line, none, run.lower, run.upper, fx.options,
                                                 run.RowCountingGradient());
  EXPECT_GE(rows, 1);
  EXPECT_NEAR(x[0] + x[1], 2, 1e-8);
  EXPECT_NEAR(x[0], 2, 1e-7);       // minimum-norm: along (1, 1) from (3, 1)
  EXPECT_EQ(run.jacobianEvals, 0);  // restoration reports rows, not evaluations
}

// x + y = 1 and x − y = −0.5 meet at (0.25, 0.75) only. From (0, 5), with
// x on its lower bound, the first pass holds x there and can only move y,
// which meets neither row; the second pass holds only a coordinate the
// correction would push out of the box, and x moves inward onto the
// intersection. The rows are linear, so Newton lands within FeasTol.
TEST(GrgRestoration, ACoordinateHeldAtItsBoundIsFreedWhenTheRestorationStalls) {
  RunFixture fx;
  OptConGrg::Run run = fx.Make({0, 0}, {10, 10});
  const auto none = [](const Vector&) { return Vector{}; };
  const auto lines = [](const Vector& x) { return Vector{x[0] + x[1] - 1, x[0] - x[1] + 0.5}; };
  Vector x{0, 5};
  OptConGrg::FeasibilityRestore(x, lines, none, run.lower, run.upper, fx.options,
                                run.RowCountingGradient());
  EXPECT_NEAR(x[0], 0.25, 1e-8);
  EXPECT_NEAR(x[1], 0.75, 1e-8);
}

TEST(GrgBounds, ClampAndDirectionRules) {
  Vector x{-5, 5, 0.5};
  OptConGrg::ClampInPlace(x, {0, 0, 0.5}, {1, 1, 0.5 + 1e-11}, 1e-10);
  EXPECT_EQ(x[0], 1e-10);
  EXPECT_EQ(x[1], 1 - 1e-10);
  EXPECT_EQ(x[2], 0.5 + 1e-11 - 1e-10);  // narrower than twice the push: the upper side wins
  Vector d{-1, 1, 4};
  OptConGrg::MaskDirectionForBounds(d, {0, 1, 0.5}, {0, 0, 0}, {1, 1, 1}, 0);
  EXPECT_EQ(d, (Vector{0, 0, 4}));
  OptConGrg::CapDirectionForFiniteBounds(d, {0, 0, 0}, {1, 1, 2});
  EXPECT_EQ(d[2], 0.5);
  EXPECT_EQ(OptConGrg::BuildCoordinateScale({5, 0.1}, {0, 0}, {2, 100}), (Vector{2, 1}));
  Vector v{-4, 2};
  OptConGrg::NormalizeMaxAbsInPlace(v);
  EXPECT_EQ(v, (Vector{-1, 0.5}));
}

TEST(GrgBfgs, InverseUpdateSatisfiesTheSecantCondition) {
  Matrix H = OptConGrg::Identity(2);
  const Vector s{1, 2}, y{3, 1};
  OptConGrg::UpdateInverseHessianBfgs(H, s, y, OptConGrg::Dot(s, y));
  const Vector Hy = OptConGrg::MatVec(H, y);
  EXPECT_NEAR(Hy[0], s[0], 1e-14);
  EXPECT_NEAR(Hy[1], s[1], 1e-14);
  EXPECT_EQ(H[0][1], H[1][0]);
}

}  // namespace
}  // namespace varkolin
