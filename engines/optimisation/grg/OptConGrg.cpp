/*
 * Checks the options and inputs of a minimiser over box bounds with optional equality and
 * inequality constraints, then drives a Run that holds one solve's state. Optimize validates the
 * callbacks, start point, bounds and options, builds the Run, and returns run.Solve(), or
 * AbortedResult when Aborted is thrown. Run routes objective calls through fEval and constraint
 * calls through EvalEqualities and EvalInequalities. Gradients come from the finite-difference
 * helpers here unless LinearRows supplies exact rows. Its funcEvals, gradEvals and jacobianEvals
 * counters feed every Result. TryObjectiveOnlyBfgs is a quasi-Newton path for bounds alone, and
 * BuildFinalResult turns a point into the reported KKT, feasibility and trace data.
 */
#include "engines/optimisation/grg/OptConGrg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/optimisation/model/NlpEvalException.h"

namespace varkolin {

namespace {

using Vector = OptConGrg::Vector;

// 2^-26, the square root of the double epsilon: the finite-difference step
// per unit of scale.
const double kSqrtEps = std::ldexp(1.0, -26);
// A trial that could not be evaluated takes this value, so no decrease test can accept it.
const double kInf = std::numeric_limits<double>::infinity();

bool Finite(double v) {
  return std::isfinite(v);
}

// Each bound moves inward by push, so bounds 0 and 1 with push 1e-10 become 1e-10 and 1 - 1e-10.
// Difference points are clamped into this box, and a push of 0 leaves the bounds as they are.
Box PushedBox(const Vector& lower, const Vector& upper, double push) {
  Vector inLower(lower.size()), inUpper(upper.size());
  for (std::size_t i = 0; i < lower.size(); ++i) inLower[i] = lower[i] + push;
  for (std::size_t i = 0; i < upper.size(); ++i) inUpper[i] = upper[i] - push;
  return Box(std::move(inLower), std::move(inUpper));
}

OptConGrg::Result InvalidResult(const Vector* x0, const OptConGrg::Objective& objective,
                                const OptConGrg::ExplicitValuesFunction& explicitValues,
                                std::string reason) {
  // Only X, Reason and the explicit values are set; counts and norms keep the Result defaults. Any
  // exception from the objective call is swallowed, so the rejection reason is what gets reported.
  OptConGrg::Result r;
  if (x0 != nullptr) r.X = *x0;
  if (explicitValues) {
    // The explicit values are those of X; an X the model cannot evaluate
    // leaves whatever the model last held.
    if (objective && !r.X.empty()) {
      try {
        objective(r.X);
      } catch (...) {
      }
    }
    r.ExplicitValues = explicitValues();
  }
  r.Reason = std::move(reason);
  return r;
}

}  // namespace

OptConGrg::Options OptConGrg::CreateOptions(Preset preset) {
  // The settings of each preset, in the order of the enumeration.
  struct Row {
    double MeritPenalty, GradTol, FeasTol, BacktrackMult, ArmijoC1, DiffEpsScale, StepTol, FRelTol,
        BoundPush, IneqActiveTol;
    int MaxLineSearchIters, MaxIters, MaxElapseMs, MaxFeasRestorIters;
  };
  static constexpr std::array<Row, OptimisationPresets::kCount> kRows = {{
      // merit, grad, feas, backtrack, armijo, diffEps, stepTol, fRel, push, active,
      // lineSearch, iters, ms, restore
      // Default
      {10, 1e-6, 1e-8, 0.9, 1e-3, 1, 1e-6, 1e-8, 1e-10, 1e-7, 120, 2000, 1200, 20},
      // LeastSquares
      {1, 0.002, 1e-12, 0.92, 1e-3, 0.8, 1e-6, 1e-8, 1e-10, 1e-7, 200, 2000, 1200, 20},
      // TightConstraints
      {20, 5e-7, 1e-12, 0.9, 1e-3, 1.5, 1e-6, 1e-8, 1e-10, 1e-7, 120, 3000, 2000, 20},
      // FeasibilityFirst
      {50, 1e-5, 1e-10, 0.8, 0.01, 2, 1e-6, 1e-8, 1e-10, 1e-7, 120, 2000, 1200, 50},
      // NoisyGradients
      {10, 0.005, 1e-8, 0.85, 0.01, 0.8, 5e-4, 1e-7, 1e-10, 1e-7, 150, 2000, 1200, 20},
      // AggressiveSearch
      {10, 5e-7, 5e-9, 0.95, 1e-4, 0.7, 1e-6, 1e-8, 1e-10, 1e-7, 300, 2000, 1200, 20},
      // BoundsOnly
      {1, 1e-6, 1e-8, 0.9, 1e-3, 1, 1e-6, 1e-8, 1e-8, 1e-6, 120, 2000, 1200, 20},
  }};
  const auto index = static_cast<std::size_t>(preset);
  // A preset past the end of the table falls back to the Default row, while o.Preset still records
  // the preset that was asked for.
  const Row& row = kRows[index < kRows.size() ? index : 0];
  Options o;
  o.Preset = preset;
  o.MeritPenalty = row.MeritPenalty;
  o.GradTol = row.GradTol;
  o.FeasTol = row.FeasTol;
  o.BacktrackMult = row.BacktrackMult;
  o.ArmijoC1 = row.ArmijoC1;
  o.DiffEpsScale = row.DiffEpsScale;
  o.StepTol = row.StepTol;
  o.FRelTol = row.FRelTol;
  o.BoundPush = row.BoundPush;
  o.IneqActiveTol = row.IneqActiveTol;
  o.MaxLineSearchIters = row.MaxLineSearchIters;
  o.MaxIters = row.MaxIters;
  o.MaxElapseMs = row.MaxElapseMs;
  o.MaxFeasRestorIters = row.MaxFeasRestorIters;
  // These settings are the same for every preset; fields not assigned here keep the Options
  // defaults.
  o.StepMin = 1e-16;
  o.AutoScalePenalty = true;
  o.PenaltyMax = 1e6;
  o.Trace = false;
  o.TraceDecimation = 10;
  o.TraceMaxPoints = 5000;
  return o;
}

bool OptConGrg::ValidateOptions(const Options& o, std::string& message) {
  auto positive = [](double v) { return Finite(v) && v > 0; };
  auto nonNegative = [](double v) { return Finite(v) && v >= 0; };
  auto unit = [](double v) { return Finite(v) && v > 0 && v < 1; };
  // The checks run in this order, and the text of the first one that fails is returned. The finite
  // tests also reject NaN, and unit is an open interval, so BacktrackMult 1 or ArmijoC1 0 fails.
  const std::pair<bool, const char*> checks[] = {
      {o.MaxIters > 0, "MaxIters must be positive."},
      {o.MaxElapseMs > 0, "MaxElapseMs must be positive."},
      {o.MaxLineSearchIters > 0, "MaxLineSearchIters must be positive."},
      {positive(o.StepMin), "StepMin must be positive and finite."},
      {unit(o.BacktrackMult), "BacktrackMult must be finite and between 0 and 1."},
      {unit(o.ArmijoC1), "ArmijoC1 must be finite and between 0 and 1."},
      {positive(o.MeritPenalty), "MeritPenalty must be positive and finite."},
      {positive(o.PenaltyMax), "PenaltyMax must be positive and finite."},
      {positive(o.GradTol), "GradTol must be positive and finite."},
      {positive(o.FeasTol), "FeasTol must be positive and finite."},
      {nonNegative(o.IneqActiveTol), "IneqActiveTol must be non-negative and finite."},
      {nonNegative(o.BoundPush), "BoundPush must be non-negative and finite."},
      {positive(o.DiffEpsScale), "DiffEpsScale must be positive and finite."},
      {nonNegative(o.StepTol), "StepTol must be non-negative and finite."},
      {nonNegative(o.FRelTol), "FRelTol must be non-negative and finite."},
      {o.SmallStepIters >= 0, "SmallStepIters must be non-negative."},
      {o.TraceDecimation > 0, "TraceDecimation must be positive."},
      {o.TraceMaxPoints > 0, "TraceMaxPoints must be positive."},
      {o.MaxFeasRestorIters >= 0, "MaxFeasRestorIters must be non-negative."},
  };
  for (const auto& [ok, text] : checks) {
    if (!ok) {
      message = text;
      return false;
    }
  }
  message.clear();
  return true;
}

// ---- The run ---------------------------------------------------------------

OptConGrg::Run::Run(const Objective& objective, const VectorFunction& equalities,
                    const VectorFunction& inequalities,
                    const ExplicitValuesFunction& explicitValues, Vector x0, Vector lower,
                    Vector upper, const Options& options, const CancellationState* cancel)
    : objective(objective),
      equalities(equalities),
      inequalities(inequalities),
      explicitValues(explicitValues),
      lower(std::move(lower)),
      upper(std::move(upper)),
      options(options),
      cancel(cancel),
      x(std::move(x0)),
      c1(options.ArmijoC1),
      boundHold(BoundHoldTolerance(options)),
      pushedBox(PushedBox(this->lower, this->upper, options.BoundPush)) {}

double OptConGrg::Run::fEval(const Vector& point) {
  CheckAbort();
  // The count rises before the call, so evaluations that throw or return non-finite values are
  // counted too.
  ++funcEvals;
  const double value = objective(point);
  if (!Finite(value)) throw NonFiniteValueError("Objective function produced a non-finite value.");
  return value;
}

// Only model evaluation failures and non-finite values turn into false with an infinite value; any
// other exception passes through to the caller.
bool OptConGrg::Run::TryTrialObjective(const Vector& point, double& value) {
  try {
    value = fEval(point);
    return true;
  } catch (const NlpEvalException&) {
  } catch (const NonFiniteValueError&) {
  }
  value = kInf;
  return false;
}

Vector OptConGrg::Run::EvalEqualities(const Vector& point) const {
  CheckAbort();
  // With no callback there are no constraints of that kind.
  if (!equalities) return {};
  return ValidateFiniteVector(equalities(point), "Equality constraint");
}

Vector OptConGrg::Run::EvalInequalities(const Vector& point) const {
  CheckAbort();
  if (!inequalities) return {};
  return ValidateFiniteVector(inequalities(point), "Inequality constraint");
}

template <class Value>
Vector OptConGrg::Run::ClampedCentralGradient(const Vector& point, double relStep,
                                              Value&& valueAt) const {
  // Every column reads f at its own clamped base and at both clamped
  // sides, used or not: the counts the run reports are of these calls.
  using FD = FiniteDifferenceJacobian;
  Vector g(point.size(), 0.0);
  Vector w = point;
  FD::SidedGradient(
      std::span<double>(w), {.evaluateBase = true, .evaluateUnused = true},
      [&](std::size_t i, double xi) {
        const double scale = std::max(std::fabs(xi), 1.0);
        // With relStep set, the step is relStep times max(|xi|, 1), and never below 1e-12.
        // Otherwise it is 2^-26 times that scale times DiffEpsScale, about 1.49e-5 at xi = 1000
        // with DiffEpsScale 1.
        const double h = relStep > 0 ? std::max(relStep * scale, 1e-12)
                                     : scale * kSqrtEps * options.DiffEpsScale;
        // valueAt reads w, the working copy handed to SidedGradient, so each evaluation sees the
        // clamped coordinate.
        return std::optional(FD::ClampIntoBox(pushedBox, i, xi, h));
      },
      [&] { return valueAt(w); }, g);
  return g;
}

Vector OptConGrg::Run::GradLocal(const Vector& point, double relStep) {
  // One gradient is counted per call, however it is computed.
  ++gradEvals;
  // A linear description marked with a quadratic objective takes the wide-step difference below
  // instead of the clamped one.
  if (linear != nullptr && linear->QuadraticObjective) return QuadraticGradient(point);
  return ClampedCentralGradient(point, relStep, [&](const Vector& at) { return fEval(at); });
}

Vector OptConGrg::Run::QuadraticGradient(const Vector& point) {
  // A central difference of a separable quadratic is exact whatever its
  // step; a step of the variable's own size leaves the rounding of f alone,
  // far below what a step near the square root of the rounding unit
  // leaves. The points need not stay in the box, but they can leave the
  // range of doubles where the variable is far from 0: such a coordinate
  // takes the ordinary difference inside the box instead.
  using FD = FiniteDifferenceJacobian;
  Vector g(point.size(), 0.0);
  Vector w = point;
  for (std::size_t i = 0; i < point.size(); ++i) {
    const double scale = std::max(std::fabs(point[i]), 1.0);
    double ahead = 0;
    double behind = 0;
    // The step equals the scale: at x = 3 the objective is read at 6 and at 0, and g = (f(6) -
    // f(0)) / 6.
    w[i] = point[i] + scale;
    bool finite = TryTrialObjective(w, ahead);
    w[i] = point[i] - scale;
    // The behind trial runs before the && tests finite, so both sides are always evaluated and
    // counted.
    finite = TryTrialObjective(w, behind) && finite;
    if (finite) {
      g[i] = (ahead - behind) / (2 * scale);
    } else {
      const FD::Sides sides =
          FD::ClampIntoBox(pushedBox, i, point[i], scale * kSqrtEps * options.DiffEpsScale);
      w[i] = sides.base;
      // These fallback evaluations go through fEval and throw if they fail.
      const double base = fEval(w);
      w[i] = sides.ahead;
      ahead = fEval(w);
      w[i] = sides.behind;
      behind = fEval(w);
      // Two usable sides give a central difference, one side gives a one-sided difference with its
      // own step, and no usable side gives a zero component.
      g[i] = sides.useAhead && sides.useBehind ? (ahead - behind) / sides.span
             : sides.useAhead                  ? (ahead - base) / sides.aheadStep
             : sides.useBehind                 ? (base - behind) / sides.behindStep
                                               : 0.0;
    }
    // The coordinate is restored before the next one, so each difference moves a single variable.
    w[i] = point[i];
  }
  return g;
}

Vector OptConGrg::Run::GradConstrLocal(const ConstraintEvaluator& evaluator, const Vector& point,
                                       int row, bool inequality, bool counted) {
  const std::size_t r = static_cast<std::size_t>(row);
  // An exact row from the linear description skips differencing and counts no Jacobian evaluation.
  if (const Vector* exact = linear != nullptr ? linear->Of(inequality, r) : nullptr) return *exact;
  return ClampedCentralGradient(point, 0, [&](const Vector& at) {
    // When counted, each constraint evaluation inside the difference adds one; at() throws
    // std::out_of_range if the evaluator returns fewer than row + 1 values.
    if (counted) ++jacobianEvals;
    return evaluator(at).at(r);
  });
}

OptConGrg::ConstraintEvaluator OptConGrg::Run::Equalities() const {
  // The evaluator captures this, so it must not outlive the Run.
  return [this](const Vector& point) { return EvalEqualities(point); };
}

OptConGrg::ConstraintEvaluator OptConGrg::Run::Inequalities() const {
  return [this](const Vector& point) { return EvalInequalities(point); };
}

OptConGrg::ConstraintGradient OptConGrg::Run::CountedGradient() {
  return [this](const ConstraintEvaluator& e, const Vector& point, int row, bool inequality) {
    return GradConstrLocal(e, point, row, inequality, true);
  };
}

OptConGrg::ConstraintGradient OptConGrg::Run::RowCountingGradient() {
  // Restoration reports its rows; its evaluations are not counted.
  return [this](const ConstraintEvaluator& e, const Vector& point, int row, bool inequality) {
    return GradConstrLocal(e, point, row, inequality, false);
  };
}

Matrix OptConGrg::Run::ActiveJacobianAt(const Vector& point) {
  // ActiveJacobian returns a pair and only its matrix is kept; its constraint evaluations are
  // counted.
  return ActiveJacobian(point, Equalities(), Inequalities(), options, true, CountedGradient())
      .first;
}

double OptConGrg::Run::SumViolation(const Vector& point) const {
  return ConstraintViolationNorm(point, Equalities(), Inequalities());
}

double OptConGrg::Run::MaxViolation(const Vector& point) const {
  return MaxConstraintViolation(point, Equalities(), Inequalities());
}

int OptConGrg::Run::ActiveInequalitiesAt(const Vector& point) const {
  return CountActiveIneq(EvalInequalities(point), options);
}

Vector OptConGrg::Run::GradMerit(const Vector& point, const Matrix& J, double mu) {
  // meritRows is rebuilt on each call, for PredictedMeritChange to read.
  meritRows.clear();
  Vector g = GradLocal(point, 0);
  if (J.empty()) return g;
  const Vector h = EvalEqualities(point);
  const Vector c = EvalInequalities(point);
  const double tau = ActiveInequalityTolerance(options);
  // J has one row per equality, then one per inequality with c >= -tau, in constraint order; row
  // walks both lists in step with it.
  std::size_t row = 0;
  auto add = [&](double weight, double value, bool equality) {
    const Vector& r = J.at(row);
    for (std::size_t i = 0; i < g.size() && i < r.size(); ++i) g[i] += weight * r[i];
    meritRows.push_back({r, value, equality});
  };
  for (std::size_t i = 0; i < h.size() && row < J.size(); ++i, ++row) {
    // An equality with h = 0 keeps its row but adds nothing; otherwise its gradient enters with
    // weight μ times the sign of h.
    if (h[i] != 0) add(mu * (h[i] > 0 ? 1.0 : -1.0), h[i], true);
  }
  for (std::size_t j = 0; j < c.size() && row < J.size(); ++j) {
    // Example with tau 1e-7: h = [0, -2] and c = [-1, 0.5]. The equalities use rows 0 and 1, c[0]
    // has no row, and c[1] on row 2 adds μ times its gradient. Only rows 1 and 2 enter meritRows.
    if (c[j] < -tau) continue;
    // An inequality that is near active but not positive keeps its row without adding to the
    // gradient.
    if (c[j] > 0) add(mu, c[j], false);
    ++row;
  }
  return g;
}

double OptConGrg::Run::PredictedMeritChange(const Vector& s) const {
  // The slope of |h| or max(0, c) holds only until the row's linear model
  // reaches 0. A row that restoration left violated by a rounding error
  // has its whole slope in the merit gradient, and a step that leaves it
  // would be promised a fall of μ·|slope| per unit of step that the merit
  // cannot make: every trial then fails the test. The model's own change
  // of each row is taken instead of its slope.
  double change = Dot(gMerit, s);
  for (const MeritRow& row : meritRows) {
    const double along = Dot(row.Gradient, s);
    const double slope = row.Equality ? (row.Value > 0 ? along : -along) : along;
    // Take an equality with Value 1e-12 and along -1. Its slope is -1 while modelled is about +1,
    // so μ(modelled - slope) adds 2μ. This replaces the row's slope term of -μ with the +μ that
    // |h| actually gains.
    const double modelled = row.Equality ? std::fabs(row.Value + along) - std::fabs(row.Value)
                                         : std::max(row.Value + along, 0.0) - row.Value;
    change += mu * (modelled - slope);
  }
  return change;
}

Matrix OptConGrg::Run::KeptRows(const Vector& g, const Matrix& J,
                                std::vector<std::size_t>* keptPositions) const {
  return ReleaseWrongSignInequalities(g, J, equalityCount, cancel, keptPositions);
}

void OptConGrg::Run::PushTracePoint(int activeIneq, double f, double pgNorm, double feas,
                                    double step, double alpha) {
  // Nothing is recorded unless tracing is on, traceF is set and the point cap is not reached;
  // tracePg, traceStep and traceAlpha are written whenever traceF is.
  if (!options.Trace || !traceF || tracePoints >= options.TraceMaxPoints) return;
  // The first 10 points are all kept. After that only every TraceDecimation-th call is kept, so
  // with 10 the counter values 0, 10 and 20 are recorded.
  if (tracePoints >= 10) {
    const int seen = traceDecimationCounter++;
    if (seen % std::max(options.TraceDecimation, 1) != 0) return;
  }
  ++tracePoints;
  traceF->push_back(f);
  tracePg->push_back(pgNorm);
  traceStep->push_back(step);
  traceAlpha->push_back(alpha);
  if (traceFeas) traceFeas->push_back(feas);
  if (traceActive) traceActive->push_back(activeIneq);
}

bool OptConGrg::Run::AbortRequested() const {
  return cancel != nullptr && cancel->IsAbortRequested();
}

void OptConGrg::Run::CheckAbort() const {
  ThrowIfAborted(cancel);
}

OptConGrg::Result OptConGrg::Run::AbortedResult() {
  Result r;
  r.X = x;
  r.Reason = Aborted().what();
  r.F = std::numeric_limits<double>::quiet_NaN();
  // F is recomputed at x by a direct call that funcEvals does not count, and stays NaN if that
  // call throws; the three norms are set to NaN.
  try {
    r.F = objective(x);
  } catch (...) {
  }
  if (explicitValues) r.ExplicitValues = explicitValues();
  const double unmeasured = std::numeric_limits<double>::quiet_NaN();
  r.ProjectedGradNorm = r.FeasibilityNorm = r.StationarityKkt = unmeasured;
  r.TotalFuncEvals = funcEvals;
  r.TotalGradEvals = gradEvals;
  r.TotalJacobianEvals = jacobianEvals;
  return r;
}

OptConGrg::Result OptConGrg::Run::BuildFinalResult(const Vector& point, double f, int iterations,
                                                   bool converged, std::string reason,
                                                   double lastStep, const Vector& g,
                                                   const Matrix& J) {
  Result r;
  r.X = point;
  r.F = f;
  r.Iterations = iterations;
  r.Converged = converged;
  r.Reason = std::move(reason);
  r.LastStepSize = lastStep;
  // Multipliers and stationarity come from g and J, with bounds treated as held within boundHold.
  auto [lambda, stationarity] = EstimateKktWithBounds(g, J, point, lower, upper, boundHold, cancel);
  r.Lambda = std::move(lambda);
  r.StationarityKkt = stationarity;
  r.ProjectedGradNorm =
      Norm(ProjectedGradientWithBounds(g, J, point, lower, upper, boundHold, cancel));
  r.FeasibilityNorm = MaxViolation(point);
  r.ActiveInequalities = ActiveInequalitiesAt(point);
  // This objective call goes around fEval and is not counted in funcEvals.
  if (explicitValues) {
    // The model keeps the explicit values of its last evaluation, which is
    // often a difference or trial point: evaluate it at X first.
    try {
      objective(point);
    } catch (...) {
    }
    r.ExplicitValues = explicitValues();
  }
  r.TotalFuncEvals = funcEvals;
  r.TotalGradEvals = gradEvals;
  r.TotalJacobianEvals = jacobianEvals;
  // The trace vectors are handed on only when at least one point was recorded.
  if (traceF && !traceF->empty()) {
    r.TraceF = traceF;
    r.TracePg = tracePg;
    r.TraceStep = traceStep;
    r.TraceAlpha = traceAlpha;
    r.TraceFeas = traceFeas;
    r.TraceActiveIneq = traceActive;
  }
  return r;
}

// ---- Objective-only BFGS ---------------------------------------------------

Vector OptConGrg::Run::ObjectiveOnlyGradient(const Vector& point, bool scaled, const Vector& s) {
  // Scaled runs difference with relative step 1e-6 and return the gradient in working coordinates:
  // with x = s * w, df/dw is s times df/dx.
  Vector g = GradLocal(point, scaled ? 1e-6 : 0);
  g = ProjectedGradientWithBounds(g, {}, point, lower, upper, options.BoundPush);
  return scaled ? MultiplyComponents(g, s) : g;
}

Vector OptConGrg::Run::FinalPhysicalGradient(const Vector& point, bool scaled) {
  const Vector g = GradLocal(point, scaled ? 1e-6 : 0);
  return ProjectedGradientWithBounds(g, {}, point, lower, upper, options.BoundPush);
}

OptConGrg::Result OptConGrg::Run::BuildObjectiveOnlyResult(const Vector& point, double f,
                                                           int iterations, bool converged,
                                                           std::string reason, double lastStep,
                                                           bool scaled) {
  const Vector g = FinalPhysicalGradient(point, scaled);
  return BuildFinalResult(point, f, iterations, converged, std::move(reason), lastStep, g, {});
}

OptConGrg::Result OptConGrg::Run::TryObjectiveOnlyBfgs() {
  const Options& o = options;
  Vector xk = x;
  double f = fEval(xk);
  const std::size_t n = xk.size();
  Matrix H = Identity(static_cast<int>(n));
  // Only the LeastSquares preset works in scaled coordinates, and H approximates the inverse
  // Hessian in whichever coordinates are in use.
  const bool scaled = o.Preset == Preset::LeastSquares;
  const Vector s = scaled ? BuildCoordinateScale(xk, lower, upper) : Vector(n, 1.0);

  // d in working coordinates → (physical direction, its working form).
  auto prepare = [&](Vector d) {
    Vector dp;
    if (scaled) {
      // A scaled direction is normalised to a largest component of 1, then mapped to physical
      // units. The bound mask, and when unscaled the cap, act on the physical form, and dw is the
      // same direction in working units.
      NormalizeMaxAbsInPlace(d);
      dp = MultiplyComponents(d, s);
    } else {
      dp = std::move(d);
    }
    MaskDirectionForBounds(dp, xk, lower, upper, o.BoundPush);
    if (!scaled) CapDirectionForFiniteBounds(dp, lower, upper);
    Vector dw = scaled ? DivideComponents(dp, s) : dp;
    return std::make_pair(std::move(dp), std::move(dw));
  };

  Vector g = ObjectiveOnlyGradient(xk, scaled, s);
  double lastStep = 0;
  PushTracePoint(0, f, Norm(g), 0, 0, 0);
  int stepStreak = 0;
  int improveStreak = 0;
  // The loop ends only by returning; k is the number of completed iterations.
  for (int k = 0;; ++k) {
    if (k >= o.MaxIters) {
      return BuildObjectiveOnlyResult(xk, f, o.MaxIters, false,
                                      "Objective-only BFGS reached MaxIters.", lastStep, scaled);
    }
    CheckAbort();
    if (Norm(g) <= o.GradTol) {
      return BuildObjectiveOnlyResult(
          xk, f, k, true, "Converged: objective-only BFGS projected-gradient tolerance met.",
          lastStep, scaled);
    }
    auto [dp, dw] = prepare(Negate(MatVec(H, g)));
    // If H's direction is not a descent direction by at least 1e-14, steepest descent is used
    // instead.
    if (Dot(g, dw) >= -1e-14) std::tie(dp, dw) = prepare(Negate(g));
    // A direction that the active bounds mask down to nothing counts as converged.
    if (Norm(dp) < 1e-16) {
      return BuildObjectiveOnlyResult(xk, f, k, true,
                                      "Converged: objective-only BFGS direction is numerically "
                                      "zero.",
                                      lastStep, scaled);
    }

    double alpha = 1;
    int trials = 0;
    bool accepted = false;
    Vector y, step, sw;
    double fy = 0;
    // Backtracking runs from alpha 1 by BacktrackMult (1, 0.9, 0.81 for 0.9) until StepMin or
    // MaxLineSearchIters. A trial is taken only if its clamped step is not negligible and f passes
    // the Armijo test with c1 along the working gradient.
    while (alpha >= o.StepMin && trials < o.MaxLineSearchIters) {
      y = AddClamped(xk, Scale(dp, alpha), lower, upper, o.BoundPush);
      step = Subtract(y, xk);
      sw = scaled ? DivideComponents(step, s) : step;
      if (Norm(step) > 1e-14 && TryTrialObjective(y, fy) && fy <= f + c1 * Dot(g, sw)) {
        accepted = true;
        break;
      }
      alpha *= o.BacktrackMult;
      ++trials;
    }
    if (!accepted) {
      // The failed iteration is included in the reported iterations.
      return BuildObjectiveOnlyResult(xk, f, k + 1, false,
                                      "Objective-only BFGS line search failed.", lastStep, scaled);
    }

    const Vector gn = ObjectiveOnlyGradient(y, scaled, s);
    const Vector yv = Subtract(gn, g);
    const double rho = Dot(sw, yv);
    // The update needs a curvature sw·yv above 1e-12 times max(|yv||sw|, 1); otherwise H restarts
    // from the identity.
    if (rho > std::max(Norm(yv) * Norm(sw), 1.0) * 1e-12) {
      UpdateInverseHessianBfgs(H, sw, yv, rho);
    } else {
      H = Identity(static_cast<int>(n));
    }
    xk = y;
    lastStep = Norm(step);
    // An improvement is small when |fy - f| <= FRelTol(|fy| + 1); the step streak also needs a
    // step no longer than StepTol.
    const bool smallImprove = std::fabs(fy - f) <= o.FRelTol * (std::fabs(fy) + 1);
    improveStreak = smallImprove ? improveStreak + 1 : 0;
    stepStreak = (lastStep <= o.StepTol && smallImprove) ? stepStreak + 1 : 0;
    const double fOld = f;
    f = fy;
    g = gn;
    PushTracePoint(0, f, Norm(gn), 0, lastStep, alpha);
    // With SmallStepIters 0 the streak test always holds, leaving the gradient bound max(GradTol,
    // 1e-3) and the change bound to decide.
    if ((stepStreak >= o.SmallStepIters || improveStreak >= o.SmallStepIters) &&
        Norm(gn) <= std::max(o.GradTol, 1e-3) &&
        std::fabs(fOld - f) <= std::max(o.FRelTol * (std::fabs(f) + 1), 1e-10)) {
      return BuildObjectiveOnlyResult(xk, f, k + 1, true,
                                      "Converged: objective-only BFGS step and improvement are "
                                      "tiny.",
                                      lastStep, scaled);
    }
  }
}

// ---- The method -------------------------------------------------------------

OptConGrg::Result OptConGrg::Optimize(const Objective& objective, const VectorFunction& equalities,
                                      const VectorFunction& inequalities,
                                      const ExplicitValuesFunction& explicitValues,
                                      const Vector* x0, const Vector* lower, const Vector* upper,
                                      const Options* options, const CancellationState* cancel,
                                      const LinearRows* linear) {
  auto invalid = [&](std::string reason) {
    return InvalidResult(x0, objective, explicitValues, std::move(reason));
  };
  if (!objective) return invalid("Objective function callback is required.");
  if (x0 == nullptr) return invalid("Initial point x0 is required.");
  if (lower == nullptr || upper == nullptr) {
    return invalid("Lower and upper bound arrays are required.");
  }
  if (x0->size() != lower->size() || x0->size() != upper->size()) {
    return invalid("x0, lower, and upper arrays must have the same length.");
  }
  const Options defaults;
  // A null options pointer uses default-constructed Options, which go through the same validation.
  const Options& o = options != nullptr ? *options : defaults;
  std::string message;
  if (!ValidateOptions(o, message)) return invalid(message);
  for (std::size_t i = 0; i < x0->size(); ++i) {
    const std::string index = std::to_string(i);
    if (!Finite((*x0)[i])) return invalid("Initial value x0[" + index + "] must be finite.");
    // The negated < also rejects NaN bounds and equal bounds, so lower = upper = 1 is refused.
    if (!Finite((*lower)[i]) || !Finite((*upper)[i]) || !((*lower)[i] < (*upper)[i])) {
      return invalid("Finite and ordered bounds required: lower[" + index + "] < upper[" + index +
                     "].");
    }
  }

  // The Run takes its own copies of x0 and the bounds.
  Run run(objective, equalities, inequalities, explicitValues, *x0, *lower, *upper, o, cancel);
  // A null linear description leaves every gradient to finite differences.
  run.linear = linear;
  try {
    // Only Aborted is caught here; other exceptions from the run reach the caller.
    return run.Solve();
  } catch (const Aborted&) {
    return run.AbortedResult();
  }
}

}  // namespace varkolin
