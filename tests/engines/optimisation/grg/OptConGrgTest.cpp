// The projected-gradient method on problems with known optima, its option
// checks and the reasons it stops with.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/optimisation/grg/OptConGrg.h"
#include "engines/optimisation/model/NlpEvalException.h"

namespace varkolin {
namespace {

using Vector = std::vector<double>;
// Used as an option value that must fail the finite checks, and as an upper bound the input checks
// must refuse.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Used as an option value and as a start coordinate that must fail the finite checks.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A Hock–Schittkowski problem with the book's start and optimum. The
// inequalities are written g(x) >= 0 as in the book and handed to the
// solver as c = -g <= 0; free variables get a box wide enough to leave the
// optimum inside, since this method needs finite bounds.
struct HsCase {
  // Printed by operator<< below, so a failing parameterised case reports this name.
  const char* name;
  OptConGrg::Objective f;
  // Null means the problem has no equalities, as in HS1, HS21 and HS35.
  std::function<Vector(const Vector&)> h;  // = 0
  // Kept in the book's sign; Negated flips it before the solver sees it.
  std::function<Vector(const Vector&)> g;  // >= 0
  // The start and the box; every bound here is finite, which Optimize requires.
  Vector x0, lower, upper;
  Vector xStar;
  double fStar;
  // Distance from the optimum the method's tolerances allow: the feasible
  // iterates stop when the projected gradient is below GradTol (1e-6) or
  // the KKT residual below its cube root (1e-2 relative), so the points
  // agree to about the square root of that in flat directions.
  double xTol;
};

// googletest prints a parameter with this operator when a case fails, so the message names the
// problem instead of dumping its fields.
std::ostream& operator<<(std::ostream& os, const HsCase& c) {
  return os << c.name;
}

// Worked checks: HS21 starts at (2, -1) with 10*2 + 1 - 10 = 11 >= 0, so it is feasible and x0
// sits on its lower bound 2, where the optimum (2, 0) also lies, with f = 0.04 - 100 = -99.96.
// HS71 starts with g = 1*5*5*1 - 25 = 0, active, but h = 1 + 25 + 25 + 1 - 40 = 12, so the run
// begins away from the equality.
const HsCase kCases[] = {
    {"HS1 (box only: objective-only BFGS)",
     [](const Vector& x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); },
     nullptr,
     nullptr,
     {-2, 1},
     {-10, -1.5},
     {10, 10},
     {1, 1},
     0,
     1e-3},
    {"HS6",
     [](const Vector& x) { return std::pow(1 - x[0], 2); },
     [](const Vector& x) { return Vector{10 * (x[1] - x[0] * x[0])}; },
     nullptr,
     {-1.2, 1},
     {-10, -10},
     {10, 10},
     {1, 1},
     0,
     1e-3},
    {"HS21",
     [](const Vector& x) { return 0.01 * x[0] * x[0] + x[1] * x[1] - 100; },
     nullptr,
     [](const Vector& x) { return Vector{10 * x[0] - x[1] - 10}; },
     {2, -1},
     {2, -50},
     {50, 50},
     {2, 0},
     -99.96,
     1e-2},
    {"HS35",
     [](const Vector& x) {
       // HS35's quadratic, written out term by term; at (4/3, 7/9, 4/9) the single inequality 3 -
       // x0 - x1 - 2x2 is 0, so it is active at the optimum.
       return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
              2 * x[0] * x[1] + 2 * x[0] * x[2];
     },
     nullptr,
     [](const Vector& x) { return Vector{3 - x[0] - x[1] - 2 * x[2]}; },
     {0.5, 0.5, 0.5},
     {0, 0, 0},
     {10, 10, 10},
     {4.0 / 3, 7.0 / 9, 4.0 / 9},
     1.0 / 9,
     1e-3},
    {"HS71",
     [](const Vector& x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; },
     [](const Vector& x) {
       // The sphere of radius sqrt(40); at the optimum its squares sum to 40 within the listed
       // digits.
       return Vector{x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40};
     },
     [](const Vector& x) { return Vector{x[0] * x[1] * x[2] * x[3] - 25}; },
     {1, 5, 5, 1},
     {1, 1, 1, 1},
     {5, 5, 5, 5},
     {1, 4.7429994, 3.8211503, 1.3794082},
     17.0140173,
     1e-3},
};

// Turns the book's g >= 0 rows into the solver's c <= 0 rows by negating each entry; an empty g
// gives an empty callback, so problems without inequalities pass none.
OptConGrg::VectorFunction Negated(const std::function<Vector(const Vector&)>& g) {
  if (!g) return nullptr;
  // g is captured by copy, so the returned callback does not depend on the argument's lifetime.
  return [g](const Vector& x) {
    Vector c = g(x);
    for (double& v : c) v = -v;
    return c;
  };
}

// One test instance per entry of kCases.
class HockSchittkowski : public ::testing::TestWithParam<HsCase> {};

// Each case must converge, match the published f to 1e-6 relative, land within xTol of x*, and end
// feasible.
TEST_P(HockSchittkowski, ReachesTheKnownOptimumFeasibly) {
  const HsCase& c = GetParam();
  // The Default preset, so the checks below run against the tolerances documented on xTol.
  OptConGrg::Options options = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  // The default limit is wall time; under the sanitizers on a busy machine a
  // solve that converges in 200 ms can take seconds. The optimum is under
  // test here, not the clock.
  options.MaxElapseMs = 600000;
  // Optimize takes the start, bounds and options by pointer; the fourth argument, the
  // explicit-values callback, is left null here.
  const OptConGrg::Result r =
      OptConGrg::Optimize(c.f, c.h, Negated(c.g), nullptr, &c.x0, &c.lower, &c.upper, &options);
  // ASSERT stops the case at once, so a failed run reports its Reason and not a cascade of
  // distance failures.
  ASSERT_TRUE(r.Converged) << r.Reason;
  // Relative 1e-6 on the objective: the certified optimum's digits.
  EXPECT_NEAR(r.F, c.fStar, 1e-6 * std::max(1.0, std::fabs(c.fStar))) << r.Reason;
  // Checked before indexing r.X in the loop below.
  ASSERT_EQ(r.X.size(), c.xStar.size());
  // An absolute per-coordinate tolerance, not a relative one.
  for (std::size_t i = 0; i < r.X.size(); ++i) EXPECT_NEAR(r.X[i], c.xStar[i], c.xTol) << i;
  // The answer must satisfy every constraint to 1e-6, not only sit near x*.
  EXPECT_LE(r.FeasibilityNorm, 1e-6);
  // A run that reports no evaluations cannot have computed the answer it returns.
  EXPECT_GT(r.TotalFuncEvals, 0);
  EXPECT_GT(r.TotalGradEvals, 0);
}

// Instantiates one test per HS case, each named through operator<<.
INSTANTIATE_TEST_SUITE_P(Grg, HockSchittkowski, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace varkolin

namespace varkolin {
namespace {

// A change applied to the Default preset and the exact text ValidateOptions must write; an empty
// text means the options pass.
struct OptionCase {
  const char* name;
  // Mutates one or more fields of an otherwise valid set.
  std::function<void(OptConGrg::Options&)> change;
  const char* message;
};

std::ostream& operator<<(std::ostream& os, const OptionCase& c) {
  return os << c.name;
}

class GrgOptionChecks : public ::testing::TestWithParam<OptionCase> {};

// message starts as "unset", so a passing case also checks that ValidateOptions writes an empty
// text rather than leaving the argument alone.
TEST_P(GrgOptionChecks, FirstFailingCheckGivesItsText) {
  const OptionCase& c = GetParam();
  OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  c.change(o);
  std::string message = "unset";
  // The return value must be true exactly when no message is expected.
  EXPECT_EQ(OptConGrg::ValidateOptions(o, message), std::string(c.message).empty());
  EXPECT_EQ(message, c.message);
}

// Each case breaks a single rule, except the last. The IneqActiveTol 0 case shows that a zero
// tolerance is allowed, while a negative one is refused further down.
INSTANTIATE_TEST_SUITE_P(
    Grg, GrgOptionChecks,
    ::testing::Values(
        OptionCase{"defaults", [](auto&) {}, ""},
        OptionCase{"IneqActiveTol 0 passes", [](auto& o) { o.IneqActiveTol = 0; }, ""},
        OptionCase{"MaxIters", [](auto& o) { o.MaxIters = 0; }, "MaxIters must be positive."},
        OptionCase{"MaxElapseMs", [](auto& o) { o.MaxElapseMs = -1; },
                   "MaxElapseMs must be positive."},
        OptionCase{"MaxLineSearchIters", [](auto& o) { o.MaxLineSearchIters = 0; },
                   "MaxLineSearchIters must be positive."},
        OptionCase{"StepMin", [](auto& o) { o.StepMin = kInf; },
                   "StepMin must be positive and finite."},
        OptionCase{"BacktrackMult 1", [](auto& o) { o.BacktrackMult = 1; },
                   "BacktrackMult must be finite and between 0 and 1."},
        OptionCase{"ArmijoC1 NaN", [](auto& o) { o.ArmijoC1 = kNaN; },
                   "ArmijoC1 must be finite and between 0 and 1."},
        OptionCase{"MeritPenalty", [](auto& o) { o.MeritPenalty = 0; },
                   "MeritPenalty must be positive and finite."},
        OptionCase{"PenaltyMax", [](auto& o) { o.PenaltyMax = -kInf; },
                   "PenaltyMax must be positive and finite."},
        OptionCase{"GradTol", [](auto& o) { o.GradTol = 0; },
                   "GradTol must be positive and finite."},
        OptionCase{"FeasTol", [](auto& o) { o.FeasTol = kNaN; },
                   "FeasTol must be positive and finite."},
        OptionCase{"IneqActiveTol", [](auto& o) { o.IneqActiveTol = -1e-9; },
                   "IneqActiveTol must be non-negative and finite."},
        OptionCase{"BoundPush", [](auto& o) { o.BoundPush = kInf; },
                   "BoundPush must be non-negative and finite."},
        OptionCase{"DiffEpsScale", [](auto& o) { o.DiffEpsScale = 0; },
                   "DiffEpsScale must be positive and finite."},
        OptionCase{"StepTol", [](auto& o) { o.StepTol = -1; },
                   "StepTol must be non-negative and finite."},
        OptionCase{"FRelTol", [](auto& o) { o.FRelTol = kNaN; },
                   "FRelTol must be non-negative and finite."},
        OptionCase{"SmallStepIters", [](auto& o) { o.SmallStepIters = -1; },
                   "SmallStepIters must be non-negative."},
        OptionCase{"TraceDecimation", [](auto& o) { o.TraceDecimation = 0; },
                   "TraceDecimation must be positive."},
        OptionCase{"TraceMaxPoints", [](auto& o) { o.TraceMaxPoints = 0; },
                   "TraceMaxPoints must be positive."},
        OptionCase{"MaxFeasRestorIters", [](auto& o) { o.MaxFeasRestorIters = -1; },
                   "MaxFeasRestorIters must be non-negative."},
        OptionCase{"order: MaxIters before BacktrackMult",
                   [](auto& o) {
                     // Both fields are invalid here; the expected text shows MaxIters is checked
                     // first.
                     o.BacktrackMult = 2;
                     o.MaxIters = 0;
                   },
                   "MaxIters must be positive."}));

// The presets override several constructor defaults, which the last lines show: a plain Options
// has MaxIters 500 and Trace on, while Default has 2000 and Trace off.
TEST(GrgPresets, BaseValuesAndOwnValues) {
  const OptConGrg::Options d = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  EXPECT_EQ(d.MaxIters, 2000);
  EXPECT_EQ(d.ArmijoC1, 1e-3);
  EXPECT_EQ(d.BacktrackMult, 0.9);
  EXPECT_EQ(d.MaxLineSearchIters, 120);
  EXPECT_EQ(d.StepMin, 1e-16);
  EXPECT_FALSE(d.Trace);
  EXPECT_EQ(d.TraceDecimation, 10);
  // Not set by any preset shown, so it comes from the constructor.
  EXPECT_EQ(d.SmallStepIters, 5);  // a constructor value the presets keep
  const OptConGrg::Options ls = OptConGrg::CreateOptions(OptConGrg::Preset::LeastSquares);
  EXPECT_EQ(ls.MeritPenalty, 1);
  EXPECT_EQ(ls.GradTol, 0.002);
  EXPECT_EQ(ls.DiffEpsScale, 0.8);
  const OptConGrg::Options ff = OptConGrg::CreateOptions(OptConGrg::Preset::FeasibilityFirst);
  EXPECT_EQ(ff.MaxFeasRestorIters, 50);
  EXPECT_EQ(ff.ArmijoC1, 0.01);
  const OptConGrg::Options b = OptConGrg::CreateOptions(OptConGrg::Preset::BoundsOnly);
  EXPECT_EQ(b.BoundPush, 1e-8);
  EXPECT_EQ(b.IneqActiveTol, 1e-6);
  // Default-constructed, with no preset applied.
  const OptConGrg::Options plain;
  EXPECT_EQ(plain.MaxIters, 500);
  EXPECT_TRUE(plain.Trace);
}

// Malformed start or bounds, and the Reason Optimize must give for them.
struct InputCase {
  const char* name;
  Vector x0, lower, upper;
  const char* reason;
};

std::ostream& operator<<(std::ostream& os, const InputCase& c) {
  return os << c.name;
}

class GrgInputChecks : public ::testing::TestWithParam<InputCase> {};

// calls must stay 0, which shows the input checks run before any model evaluation.
TEST_P(GrgInputChecks, RefusedWithoutEvaluating) {
  const InputCase& c = GetParam();
  int calls = 0;
  const OptConGrg::Objective f = [&](const Vector& x) {
    ++calls;
    return x[0];
  };
  // Options are passed as null here; the inputs alone must be refused.
  const OptConGrg::Result r =
      OptConGrg::Optimize(f, nullptr, nullptr, nullptr, &c.x0, &c.lower, &c.upper, nullptr);
  EXPECT_FALSE(r.Converged);
  EXPECT_EQ(r.Reason, c.reason);
  // The rejected run still echoes a point of the start's length.
  EXPECT_EQ(r.X.size(), c.x0.size());  // a copy of x0 (NaN included)
  EXPECT_EQ(r.Iterations, 0);
  EXPECT_EQ(r.TotalFuncEvals, 0);
  // No trace is returned from a run that never started.
  EXPECT_FALSE(r.TraceF.has_value());
  EXPECT_EQ(calls, 0);
}

// The cases give two arrays of the wrong length, a NaN start at index 1, an infinite upper bound
// at index 1, and equal bounds. The bound check is strict, so lower = upper is refused like an
// infinite bound.
INSTANTIATE_TEST_SUITE_P(
    Grg, GrgInputChecks,
    ::testing::Values(
        InputCase{
            "lengths", {1, 2}, {0}, {5}, "x0, lower, and upper arrays must have the same length."},
        InputCase{"x0 NaN", {0, kNaN}, {-1, -1}, {1, 1}, "Initial value x0[1] must be finite."},
        InputCase{"infinite bound",
                  {0, 0},
                  {-1, -1},
                  {1, kInf},
                  "Finite and ordered bounds required: lower[1] < upper[1]."},
        InputCase{"lower = upper",
                  {0},
                  {0},
                  {0},
                  "Finite and ordered bounds required: lower[0] < upper[0]."}));

// Each null required argument gets its own text; invalid options are caught through the same
// ValidateOptions text as above.
TEST(GrgInputChecks, AbsentArgumentsAndInvalidOptions) {
  const Vector x{1}, lo{0}, hi{2};
  const OptConGrg::Objective f = [](const Vector& v) { return v[0]; };
  // The objective callback is missing.
  EXPECT_EQ(OptConGrg::Optimize(nullptr, nullptr, nullptr, nullptr, &x, &lo, &hi, nullptr).Reason,
            "Objective function callback is required.");
  // The start point is missing.
  EXPECT_EQ(OptConGrg::Optimize(f, nullptr, nullptr, nullptr, nullptr, &lo, &hi, nullptr).Reason,
            "Initial point x0 is required.");
  // An upper array missing is enough to give the shared bounds text.
  EXPECT_EQ(OptConGrg::Optimize(f, nullptr, nullptr, nullptr, &x, &lo, nullptr, nullptr).Reason,
            "Lower and upper bound arrays are required.");
  // A plain Options with a single field broken.
  OptConGrg::Options o;
  o.BacktrackMult = 1;
  // Optimize reports the first failing option check as its Reason.
  EXPECT_EQ(OptConGrg::Optimize(f, nullptr, nullptr, nullptr, &x, &lo, &hi, &o).Reason,
            "BacktrackMult must be finite and between 0 and 1.");
}

// The same one-dimensional problem as the release kernel test: g = 2(1 - 3) = -4 at the start.
TEST(GrgExits, InequalityWhoseMultiplierPointsInsideIsLeft) {
  // min (x - 3)^2 with x - 1 > 0 from x = 1: the constraint is active at
  // the start but the minimum lies inside it, at 3.
  const OptConGrg::Objective f = [](const Vector& x) { return (x[0] - 3) * (x[0] - 3); };
  // c = 1 - x <= 0, i.e. x >= 1; at x0 = 1 it is exactly 0, so the row starts active.
  const OptConGrg::VectorFunction c = [](const Vector& x) { return Vector{-(x[0] - 1)}; };
  const Vector x0{1}, lo{0}, hi{10};
  const OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  const OptConGrg::Result r = OptConGrg::Optimize(f, nullptr, c, nullptr, &x0, &lo, &hi, &o);
  EXPECT_TRUE(r.Converged) << r.Reason;
  EXPECT_NEAR(r.X[0], 3, 1e-3);  // f within GradTol-ish of 0: x within its square root
  // At x = 3, c = -2, far outside the active tolerance, so no row remains active.
  EXPECT_EQ(r.ActiveInequalities, 0);
}

// The run must report the infeasible stop instead of convergence.
TEST(GrgExits, ZeroProjectionAtAnInfeasiblePointIsNotConvergence) {
  // x + y - 10 > 0 cannot hold in [0, 1]^2; restoration ends at the corner,
  // where the projected gradient of x^2 + y^2 vanishes.
  const OptConGrg::Objective f = [](const Vector& x) { return x[0] * x[0] + x[1] * x[1]; };
  // c = 10 - x - y; its smallest value in the box is at the corner (1, 1).
  const OptConGrg::VectorFunction c = [](const Vector& x) { return Vector{-(x[0] + x[1] - 10)}; };
  const Vector x0{0.5, 0.5}, lo{0, 0}, hi{1, 1};
  const OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  const OptConGrg::Result r = OptConGrg::Optimize(f, nullptr, c, nullptr, &x0, &lo, &hi, &o);
  EXPECT_FALSE(r.Converged);
  EXPECT_EQ(r.Reason, "Projected gradient ~ 0 at an infeasible point.");
  // At (1, 1), c = 10 - 1 - 1 = 8, the distance restoration cannot close.
  EXPECT_NEAR(r.FeasibilityNorm, 8, 1e-6);
}

// The run ends after one iteration with a line-search failure.
TEST(GrgExits, LineSearchThatAcceptsNothingNamesTrialsAndFactor) {
  // Every trial point throws the model's evaluation error (the finite
  // differences stay within 1e-7 of the start and succeed); the equality
  // x = 5 cannot be met in [0, 1], so no convergence exit applies.
  const OptConGrg::Objective f = [](const Vector& x) {
    // The start has x1 = 0.5 exactly, so it evaluates; the check applies to any point with x1
    // below 0.5 - 1e-7.
    if (x[1] < 0.5 - 1e-7) throw NlpEvalException("Runtime error while evaluating objective");
    return x[0] + x[1];
  };
  const OptConGrg::VectorFunction h = [](const Vector& x) { return Vector{x[0] - 5}; };
  const Vector x0{0.5, 0.5}, lo{0, 0}, hi{1, 1};
  const OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  const OptConGrg::Result r = OptConGrg::Optimize(f, h, nullptr, nullptr, &x0, &lo, &hi, &o);
  EXPECT_FALSE(r.Converged);
  // 120 trials: 0.9^120 = 3.229e-6 is still above StepMin 1e-16.
  EXPECT_EQ(r.Reason,
            "Line search failed (Armijo not satisfied after 120 backtracks; alpha=3.229E-006).");
  // The failure happens inside the first iteration.
  EXPECT_EQ(r.Iterations, 1);
}

// MaxIters = 3 cuts the run off long before it could converge.
TEST(GrgExits, IterationLimitAndTrace) {
  const OptConGrg::Objective f = [](const Vector& x) {
    return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
  };
  // h = x0 - 0.5 x1 is -1 - 0.5 = -1.5 at the start, so the run begins infeasible.
  const OptConGrg::VectorFunction h = [](const Vector& x) { return Vector{x[0] - x[1] * 0.5}; };
  const Vector x0{-1, 1}, lo{-5, -5}, hi{5, 5};
  OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  // Three iterations are too few for Rosenbrock's valley from (-1, 1).
  o.MaxIters = 3;
  // Turned on so the trace vectors are filled.
  o.Trace = true;
  const OptConGrg::Result r = OptConGrg::Optimize(f, h, nullptr, nullptr, &x0, &lo, &hi, &o);
  EXPECT_FALSE(r.Converged);
  EXPECT_EQ(r.Reason, "Max iterations reached.");
  EXPECT_EQ(r.Iterations, 3);
  ASSERT_TRUE(r.TraceF.has_value());
  EXPECT_EQ(r.TraceF->size(), 4u);  // the start and three accepted steps
  EXPECT_TRUE(r.TraceFeas.has_value());
  EXPECT_FALSE(r.TraceActiveIneq.has_value());  // equalities only
  // One multiplier for the one equality row.
  EXPECT_EQ(r.Lambda->size(), 1u);
}

// With no h or c, the run reports the BFGS result directly.
TEST(GrgExits, BoundsOnlyProblemAnswersTheBfgsResult) {
  const OptConGrg::Objective f = [](const Vector& x) { return (x[0] - 1) * (x[0] - 1); };
  const Vector x0{4}, lo{-10}, hi{10};
  OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  const OptConGrg::Result r = OptConGrg::Optimize(f, nullptr, nullptr, nullptr, &x0, &lo, &hi, &o);
  EXPECT_TRUE(r.Converged);
  // rfind with a start position of 0 checks only that Reason begins with this prefix.
  EXPECT_EQ(r.Reason.rfind("Converged: objective-only BFGS", 0), 0u) << r.Reason;
  EXPECT_NEAR(r.X[0], 1, 1e-6);
  EXPECT_FALSE(r.TraceF.has_value());  // Trace is off in the presets
  EXPECT_FALSE(r.Lambda.has_value());
}

// Ten points are kept, then every TraceDecimation-th one, until TraceMaxPoints.
TEST(GrgTrace, FirstTenPointsThenEveryDecimationTh) {
  OptConGrg::Options o;
  o.TraceDecimation = 3;
  o.TraceMaxPoints = 13;
  const OptConGrg::Objective f = [](const Vector&) { return 0.0; };
  // Run is built directly, so PushTracePoint can be called on its own, and its trace vectors are
  // set to empty ones to start from.
  OptConGrg::Run run(f, nullptr, nullptr, nullptr, {0}, {-1}, {1}, o, nullptr);
  run.traceF = run.tracePg = run.traceStep = run.traceAlpha = Vector{};
  // With TraceDecimation 3, points 11, 14 and 17 follow the first ten. The cap of 13 stops
  // recording after 17.
  for (int point = 1; point <= 30; ++point) run.PushTracePoint(0, point, 0, 0, 0, 0);
  EXPECT_EQ(*run.traceF, (Vector{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 17}));
}

// The answer's explicit values must come from the final point X, not from the last point
// evaluated.
TEST(GrgExits, ExplicitValuesAreThoseOfTheAnswer) {
  // The model remembers its last evaluation; the answer must show X's.
  double last = -1;
  // Records the last x0 evaluated, which may be a trial point rather than X.
  const OptConGrg::Objective f = [&](const Vector& x) {
    last = x[0];
    return (x[0] - 2) * (x[0] - 2);
  };
  // Reports whatever the objective saw last, standing in for model state.
  const OptConGrg::ExplicitValuesFunction e = [&] {
    OrderedMap<double> values;
    values.Set("seen", last);
    return values;
  };
  const Vector x0{0}, lo{-5}, hi{5};
  const OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  const OptConGrg::Result r = OptConGrg::Optimize(f, nullptr, nullptr, e, &x0, &lo, &hi, &o);
  ASSERT_EQ(r.ExplicitValues.size(), 1u);
  // Holds only if the explicit values are read after an evaluation at X[0].
  EXPECT_EQ(*r.ExplicitValues.Find("seen"), r.X[0]);
}

// The abort is requested before Optimize starts.
TEST(GrgExits, CancelledRunStops) {
  CancellationState cancel;
  cancel.RequestAbort();
  const OptConGrg::Objective f = [](const Vector& x) { return x[0] * x[0]; };
  const OptConGrg::VectorFunction h = [](const Vector& x) { return Vector{x[0] + x[1] - 1}; };
  const Vector x0{0, 0}, lo{-5, -5}, hi{5, 5};
  const OptConGrg::Options o = OptConGrg::CreateOptions(OptConGrg::Preset::Default);
  // The ninth argument hands the cancellation state to the run.
  const OptConGrg::Result r =
      OptConGrg::Optimize(f, h, nullptr, nullptr, &x0, &lo, &hi, &o, &cancel);
  EXPECT_FALSE(r.Converged);
  // A cancelled run gives this fixed text instead of a convergence reason.
  EXPECT_EQ(r.Reason, "Execution Aborted.");
}

}  // namespace
}  // namespace varkolin
