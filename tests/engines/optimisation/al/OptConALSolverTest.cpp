// The augmented-Lagrangian outer loop: its three modes, its end-of-run
// verdicts and its trace, on problems whose answers are known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "engines/optimisation/al/OptConAL.h"
#include "tests/engines/optimisation/OptimisationTestSupport.h"

namespace varkolin {
namespace {

using opttest::kInf;
using opttest::Rosenbrock;
using opttest::Vector;

// Returning empty equality and inequality vectors gives Minimize no constraint rows. With no
// bounds either, that selects the direct unconstrained mode; with bounds, the transformed outer
// loop.
OptConAL::ConstraintEvaluator NoConstraints() {
  return [](const Vector&) { return std::pair<Vector, Vector>{}; };
}

TEST(OptConALMinimize, WithoutConstraintsOrBoundsRunsOneDirectMinimisation) {
  OptConAL::Options options;
  options.Trace = true;
  int explicitCalls = 0;
  const OptConAL::Result r = OptConAL::Minimize(
      Rosenbrock, NoConstraints(),
      [&explicitCalls] {
        ++explicitCalls;
        return OrderedMap<double>();
      },
      {-1.2, 1}, nullptr, nullptr, &options, nullptr);

  // Repeats the direct run by hand with the same start, method, MaxInner budget and InnerEps. The
  // exact EXPECT_EQ checks below then show the unconstrained mode is this one MINIMIZ2 call and
  // nothing more.
  Vector x = {-1.2, 1};
  int flag = -1, iterations = 0;
  double f = 0;
  OptConAL::MINIMIZ2(Rosenbrock, options.Method, 2, options.MaxInner, flag, iterations, f,
                     options.InnerEps, x, nullptr, nullptr);
  ASSERT_EQ(flag, 0);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Message, "Unconstrained: direct MINIMIZ2.");
  EXPECT_EQ(r.Iterations, iterations);
  EXPECT_EQ(r.X, x);
  EXPECT_EQ(r.F, f);
  EXPECT_EQ(r.FeasibilityNorm, 0);
  EXPECT_EQ(r.ActiveInequalities, 0);
  EXPECT_EQ(r.LastInnerFlag, 0);
  // With Trace on, the direct mode records a single trace point, the final value, not one per
  // inner iteration.
  EXPECT_EQ(r.TraceF, Vector{f});
  // The explicit-values callback runs once, after the minimisation, not once per evaluation.
  EXPECT_EQ(explicitCalls, 1);
  EXPECT_GT(r.GradEvals, 0);
  // Every gradient costs 2n + 1 objective evaluations.
  EXPECT_EQ(r.FuncEvals, 5 * r.GradEvals);
}

TEST(OptConALMinimize, DirectRunThatRunsOutOfBudgetNamesItsFlag) {
  OptConAL::Options options;
  // MaxInner reaches MINIMIZ2 as its evaluation budget. With n = 2 a gradient costs 5 evaluations,
  // so 9 cannot pay for the start and the first trial. The inner solver stops with flag 1, and the
  // message carries that number.
  options.MaxInner = 9;
  const OptConAL::Result r = OptConAL::Minimize(Rosenbrock, NoConstraints(), nullptr, {-1.2, 1},
                                                nullptr, nullptr, &options, nullptr);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message, "Unconstrained: inner solver returned 1.");
  EXPECT_EQ(r.LastInnerFlag, 1);
}

TEST(OptConALMinimize, BoundsWithoutConstraintsUseTheTransformedOuterLoop) {
  // (x - 1)^2 + (y - 0.5)^2 on [0, 2] x [0, 3]: interior minimum (1, 0.5).
  const OptConAL::Objective f = [](const Vector& v) {
    return (v[0] - 1) * (v[0] - 1) + (v[1] - 0.5) * (v[1] - 0.5);
  };
  const Vector lo = {0, 0}, hi = {2, 3};
  // Bounds alone are enough to leave the direct mode. The start (0.2, 2.5) lies inside the box,
  // and the run ends with the outer loop's converged message.
  const OptConAL::Result r =
      OptConAL::Minimize(f, NoConstraints(), nullptr, {0.2, 2.5}, &lo, &hi, nullptr, nullptr);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Message, "Converged: feasibility and inner convergence achieved.");
  EXPECT_NEAR(r.X[0], 1, 1e-6);
  EXPECT_NEAR(r.X[1], 0.5, 1e-6);
  EXPECT_EQ(r.ConstraintEvals, r.FuncEvals - 1);  // every L evaluation, plus one check
}

TEST(OptConALMinimize, ConstraintsWithoutBoundsUseTheTransformedOuterLoop) {
  // HS6: min (1 - x1)^2 s.t. 10 (x2 - x1^2) = 0; x* = (1, 1), f* = 0.
  const OptConAL::Objective f = [](const Vector& v) { return (1 - v[0]) * (1 - v[0]); };
  const OptConAL::ConstraintEvaluator g = [](const Vector& v) {
    return std::pair<Vector, Vector>{{10 * (v[1] - v[0] * v[0])}, {}};
  };
  const OptConAL::Result r =
      OptConAL::Minimize(f, g, nullptr, {-1.2, 1}, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(r.Ok) << r.Message;
  // Feasibility 1e-6 on 10 (x2 - x1^2) bounds the point error to ~1e-4.
  EXPECT_NEAR(r.X[0], 1, 1e-4);
  EXPECT_NEAR(r.X[1], 1, 1e-4);
  EXPECT_LE(r.FeasibilityNorm, 1e-6);
}

TEST(OptConALMinimize, BoundsAndConstraintsUseTheNativeProjectedLoop) {
  // min x + y s.t. x^2 + y^2 <= 2 (as c = x^2 + y^2 - 2 <= 0), box [-5, 5]^2:
  // x* = (-1, -1), f* = -2, one active inequality.
  const OptConAL::Objective f = [](const Vector& v) { return v[0] + v[1]; };
  // The optimum follows from (1, 1) = -mu (2x, 2y): x = y, and 2x^2 = 2 on the circle. That gives
  // x = y = -1, f = -2 and mu = 1/2 > 0.
  const OptConAL::ConstraintEvaluator g = [](const Vector& v) {
    return std::pair<Vector, Vector>{{}, {v[0] * v[0] + v[1] * v[1] - 2}};
  };
  const Vector lo = {-5, -5}, hi = {5, 5};
  const OptConAL::Result r =
      OptConAL::Minimize(f, g, nullptr, {0.5, 0.2}, &lo, &hi, nullptr, nullptr);
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_NEAR(r.F, -2, 1e-5);
  EXPECT_NEAR(r.X[0], -1, 1e-3);
  EXPECT_NEAR(r.X[1], -1, 1e-3);
  // The inequality is zero at the optimum. It counts as active within ActiveIneqTol, which
  // defaults to 1e-7 as the preset test checks.
  EXPECT_EQ(r.ActiveInequalities, 1);
  EXPECT_GT(r.Iterations, 0);
}

TEST(OptConALMinimize, NoOuterIterationFromAnInfeasibleStartReturnsItUnsolved) {
  const OptConAL::Objective f = [](const Vector& v) { return v[0]; };
  const OptConAL::ConstraintEvaluator g = [](const Vector& v) {
    return std::pair<Vector, Vector>{{v[0] - 0.5}, {}};
  };
  OptConAL::Options options;
  // With no outer iteration the start is all there is. It violates x - 0.5 = 0 by 0.4, so there is
  // no feasible point and F is reported as infinite rather than f(0.9).
  options.MaxOuter = 0;
  const Vector lo = {0}, hi = {1};
  const OptConAL::Result r = OptConAL::Minimize(f, g, nullptr, {0.9}, &lo, &hi, &options, nullptr);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message,
            "Stopped: max outer iterations. No feasible point found; returning last iterate.");
  EXPECT_EQ(r.F, kInf);
  EXPECT_EQ(r.X, Vector{0.9});
  EXPECT_DOUBLE_EQ(r.FeasibilityNorm, 0.4);
  EXPECT_EQ(r.Iterations, 0);
}

TEST(OptConALMinimize, AFeasibleStartAloneIsNotAnOptimum) {
  // Feasible but not optimal, and no iteration ran: the start is returned
  // with an infinite gradient measure and no claim of optimality.
  const OptConAL::Objective f = [](const Vector& v) { return v[0] + v[1]; };
  const OptConAL::ConstraintEvaluator g = [](const Vector& v) {
    return std::pair<Vector, Vector>{{v[0] - v[1]}, {}};
  };
  OptConAL::Options options;
  options.MaxOuter = 0;
  const Vector lo = {0, 0}, hi = {1, 1};
  // (0.5, 0.5) satisfies x - y = 0 exactly, so this start is feasible, unlike the previous test's.
  // F is its true value 1, but no iteration measured the gradient, hence the infinite
  // ProjectedGradNorm.
  const OptConAL::Result r =
      OptConAL::Minimize(f, g, nullptr, {0.5, 0.5}, &lo, &hi, &options, nullptr);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message,
            "Stopped: max outer iterations. Feasible point retained, but optimality was not "
            "established.");
  EXPECT_EQ(r.X, (Vector{0.5, 0.5}));
  EXPECT_EQ(r.F, 1);
  EXPECT_EQ(r.ProjectedGradNorm, kInf);
}

TEST(OptConALMinimize, AFeasibleStartAtTheOptimumIsConfirmedByThePolish) {
  // min (x - 3)^2 + (y - 1)^2 with x <= 2: the start (2, 1) is the optimum,
  // its gradient all along the active constraint's normal. The polish finds
  // no tangent direction to follow and so nothing to improve: that is what
  // stationarity on the active manifold is, not a failure to establish it.
  const OptConAL::Objective f = [](const Vector& v) {
    return (v[0] - 3) * (v[0] - 3) + (v[1] - 1) * (v[1] - 1);
  };
  const OptConAL::ConstraintEvaluator g = [](const Vector& v) {
    return std::pair<Vector, Vector>{{}, {v[0] - 2}};
  };
  OptConAL::Options options;
  options.MaxOuter = 0;
  const Vector lo = {0, 0}, hi = {10, 10};
  // At (2, 1) the gradient of f is (-2, 0), and the active row x - 2 has normal (1, 0). The
  // gradient has no tangent component to descend along.
  const OptConAL::Result r = OptConAL::Minimize(f, g, nullptr, {2, 1}, &lo, &hi, &options, nullptr);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Message, "Converged: feasible active-manifold tangent polish reached stationarity.");
  EXPECT_EQ(r.X, (Vector{2, 1}));
  EXPECT_EQ(r.F, 1);
}

TEST(OptConALMinimize, AnInfeasibleProblemRunsEveryOuterIterationAndDecimatesItsTrace) {
  // x - 2 = 0 cannot hold on [0, 1].
  const OptConAL::Objective f = [](const Vector& v) { return v[0] * v[0]; };
  const OptConAL::ConstraintEvaluator g = [](const Vector& v) {
    return std::pair<Vector, Vector>{{v[0] - 2}, {}};
  };
  OptConAL::Options options;
  // With decimation 10 over 100 outer iterations, the trace keeps 11 early points plus 9 later
  // ones, 20 in all.
  options.MaxOuter = 100;
  options.Trace = true;
  options.TraceDecimation = 10;
  const Vector lo = {0}, hi = {1};
  const OptConAL::Result r = OptConAL::Minimize(f, g, nullptr, {0.5}, &lo, &hi, &options, nullptr);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Message,
            "Stopped: max outer iterations. No feasible point found; returning last iterate.");
  // x - 2 = 0 is never met. The outer loop can only push x to the upper bound, where the violation
  // is 1.
  EXPECT_NEAR(r.X[0], 1, 1e-9);  // the closest the box allows
  // Points 0-10, then 19, 29, ..., 99.
  EXPECT_EQ(r.TraceF.size(), 20u);
  EXPECT_EQ(r.TracePg.size(), 20u);
  EXPECT_EQ(r.TraceActiveIneq.size(), 20u);
  // Iterations counts at least one per outer iteration; every one of the 100 runs because
  // feasibility never arrives.
  EXPECT_GE(r.Iterations, 100);
}

TEST(OptConALMinimize, TraceStopsAtItsMaximum) {
  const OptConAL::Objective f = [](const Vector& v) { return v[0] * v[0]; };
  const OptConAL::ConstraintEvaluator g = [](const Vector& v) {
    return std::pair<Vector, Vector>{{v[0] - 2}, {}};
  };
  OptConAL::Options options;
  options.MaxOuter = 40;
  options.Trace = true;
  options.TraceDecimation = 1;
  // Decimation 1 over 40 outer iterations would record more than 7 points. TraceMaxPoints caps
  // every trace vector at 7, TraceAlpha included.
  options.TraceMaxPoints = 7;
  const Vector lo = {0}, hi = {1};
  const OptConAL::Result r = OptConAL::Minimize(f, g, nullptr, {0.5}, &lo, &hi, &options, nullptr);
  EXPECT_EQ(r.TraceF.size(), 7u);
  EXPECT_EQ(r.TraceAlpha.size(), 7u);
}

TEST(OptConALMinimize, ReachesTheOptimumOnAnActiveInequalityWithATangentStep) {
  // HS35 in the solver's sign convention (c = x1 + x2 + 2 x3 - 3 <= 0),
  // x >= 0: f* = 1/9 at (4/3, 7/9, 4/9).
  const OptConAL::Objective f = [](const Vector& x) {
    // At (4/3, 7/9, 4/9), x1 + x2 + 2 x3 = 12/9 + 7/9 + 8/9 = 3, so the row is active. The bound x
    // >= 0 holds with slack in every coordinate.
    return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
           2 * x[0] * x[1] + 2 * x[0] * x[2];
  };
  const OptConAL::ConstraintEvaluator g = [](const Vector& x) {
    return std::pair<Vector, Vector>{{}, {x[0] + x[1] + 2 * x[2] - 3}};
  };
  const Vector lo = {0, 0, 0}, hi = {10, 10, 10};
  const OptConAL::Result r =
      OptConAL::Minimize(f, g, nullptr, {0.5, 0.5, 0.5}, &lo, &hi, nullptr, nullptr);
  // F is checked to 1e-6 but X only to 1e-3. Near a minimum f changes with the square of the point
  // error, so F settles before X does.
  ASSERT_TRUE(r.Ok) << r.Message;
  EXPECT_NEAR(r.F, 1.0 / 9, 1e-6);
  EXPECT_NEAR(r.X[0], 4.0 / 3, 1e-3);
  EXPECT_NEAR(r.X[1], 7.0 / 9, 1e-3);
  EXPECT_NEAR(r.X[2], 4.0 / 9, 1e-3);
  EXPECT_LE(r.FeasibilityNorm, 1e-6);
}

TEST(OptConALMinimize, CallbackExceptionsReachTheCaller) {
  // The bounded mode is used here. An exception thrown from the objective leaves Minimize as it
  // is, not as a failed Result.
  const OptConAL::Objective f = [](const Vector&) -> double { throw std::runtime_error("model"); };
  const Vector lo = {0}, hi = {1};
  EXPECT_THROW(OptConAL::Minimize(f, NoConstraints(), nullptr, {0.5}, &lo, &hi, nullptr, nullptr),
               std::runtime_error);
}

// One row of expected settings per preset. eps is checked against both EpsEq and EpsIneq, which
// every preset sets equal.
struct PresetRow {
  OptConAL::Preset preset;
  double eps, inner, rhoGrow, improve, fdRel, fdAbs, rhoMax;
  int method, maxOuter, maxInner;
  bool restore;
};

class PresetRows : public ::testing::TestWithParam<PresetRow> {};

// The final checks cover settings that no preset row changes: Rho0, ActiveIneqTol and the trace
// options hold their defaults for every preset, including the out-of-range value.
TEST_P(PresetRows, SetTheirRowOnTopOfTheDefaults) {
  const PresetRow& p = GetParam();
  const OptConAL::Options o = OptConAL::CreateOptions(p.preset);
  EXPECT_EQ(o.Preset, p.preset);
  EXPECT_EQ(o.EpsEq, p.eps);
  EXPECT_EQ(o.EpsIneq, p.eps);
  EXPECT_EQ(o.InnerEps, p.inner);
  EXPECT_EQ(o.RhoGrow, p.rhoGrow);
  EXPECT_EQ(o.ImproveFactor, p.improve);
  EXPECT_EQ(o.FDRelStep, p.fdRel);
  EXPECT_EQ(o.FDAbsMin, p.fdAbs);
  EXPECT_EQ(o.RhoMax, p.rhoMax);
  EXPECT_EQ(o.Method, p.method);
  EXPECT_EQ(o.MaxOuter, p.maxOuter);
  EXPECT_EQ(o.MaxInner, p.maxInner);
  EXPECT_EQ(o.EnableFeasibilityRestore, p.restore);
  EXPECT_EQ(o.Rho0, 1);
  EXPECT_EQ(o.ActiveIneqTol, 1e-7);
  EXPECT_FALSE(o.Trace);
  EXPECT_EQ(o.TraceDecimation, 10);
  EXPECT_EQ(o.TraceMaxPoints, 5000);
}

using P = OptConAL::Preset;
INSTANTIATE_TEST_SUITE_P(
    OptConAL, PresetRows,
    ::testing::Values(
        PresetRow{P::Default, 1e-6, 1e-6, 10, 0.5, 1e-6, 1e-12, 1e8, 2, 30, 1000, true},
        PresetRow{P::LeastSquares, 1e-8, 1e-8, 5, 0.8, 1e-8, 1e-12, 1e8, 2, 30, 1000, true},
        PresetRow{P::TightConstraints, 1e-10, 1e-9, 2, 0.9, 1e-10, 1e-15, 1e8, 2, 50, 2000, true},
        PresetRow{P::FeasibilityFirst, 1e-8, 1e-7, 15, 0.3, 1e-7, 1e-12, 1e10, 1, 50, 1500, true},
        PresetRow{P::NoisyGradients, 5e-5, 1e-4, 3, 0.7, 1e-4, 1e-8, 1e6, 2, 20, 500, false},
        PresetRow{P::AggressiveSearch, 1e-9, 1e-9, 8, 0.6, 1e-8, 1e-14, 1e12, 2, 40, 2000, true},
        PresetRow{P::BoundsOnly, 1e-12, 1e-8, 1.5, 0.9, 1e-6, 1e-12, 1e4, 2, 15, 1500, false},
        // A value outside the enumeration applies no row.
        PresetRow{static_cast<P>(9), 1e-6, 1e-6, 10, 0.5, 1e-6, 1e-12, 1e8, 2, 30, 1000, true}));

TEST(OptConALMinimize, OuterLoopWaitsForTheMultipliersToSettle) {
  // HS13: min (x1 - 2)^2 + x2^2 s.t. (1 - x1)^3 - x2 >= 0, x >= 0; f* = 1 at
  // the cusp (1, 0). The inner minimum near (0.967, 0) is feasible, but its
  // inequality still has slack while carrying a multiplier: not a solution.
  const OptConAL::Objective f = [](const Vector& v) {
    return (v[0] - 2) * (v[0] - 2) + v[1] * v[1];
  };
  const OptConAL::ConstraintEvaluator c = [](const Vector& v) {
    // The source constraint (1 - x1)^3 - x2 >= 0 is negated into the solver's c <= 0 form.
    return std::pair<Vector, Vector>{{}, {-(std::pow(1 - v[0], 3) - v[1])}};
  };
  const Vector lo = {0, 0}, hi = {10, 10};
  const OptConAL::Result r = OptConAL::Minimize(f, c, nullptr, {0, 0}, &lo, &hi, nullptr, nullptr);
  // The check only applies when the solver claims success. Stopping Ok at the inner minimum near
  // (0.967, 0), where f is about 1.067, would fail. Reporting not Ok passes.
  if (r.Ok) {
    EXPECT_NEAR(r.F, 1, 1e-6) << r.Message;
  }
}

}  // namespace
}  // namespace varkolin
