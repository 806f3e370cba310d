#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "engines/optimisation/grg/OptConGrg.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {

namespace {

using Vector = OptConGrg::Vector;

// Iterations between two looks at the clock.
constexpr int kTimeCheckInterval = 128;

// Scaled stationarity (OptConGrg::ScaledStationarity) a run ends at, and
// the most a stalled run may show and still end converged.
constexpr double kStationarityTarget = 1e-6;
constexpr double kStalledStationarity = 5e-6;

// Trials of a line search whose point is also judged after restoration.
constexpr int kRestoredTrials = 3;

// Regula falsi steps that locate where a trial step crosses an inequality.
constexpr int kCrossingRefinements = 12;

}  // namespace

OptConGrg::Result OptConGrg::Run::Solve() {
  ClampInPlace(x, lower, upper, options.BoundPush);
  equalityCount = static_cast<int>(EvalEqualities(x).size());
  inequalityCount = static_cast<int>(EvalInequalities(x).size());
  PrepareTrace();
  if (equalityCount == 0 && inequalityCount == 0) {
    Result bfgs = TryObjectiveOnlyBfgs();
    if (bfgs.Converged) return bfgs;
    if (bfgs.X.size() == x.size() && fEval(x) > bfgs.F) x = bfgs.X;
  }
  IterationZero();
  for (;;) {
    if (MaxIterationsReached()) return FinishAtIterate(false, "Max iterations reached.");
    EvaluateDerivatives();
    CheckAbort();
    ComputeProjection();
    if (const char* reason = ConvergenceReached()) return Finish(true, reason, g, J);
    if (ProjectedGradientVanished()) return ZeroProjectionResult();
    UpdateCurvature();
    ComputeStepDirection();
    const bool accepted = LineSearch();
    ++iteration;
    if (!accepted && curvatureKnown) {
      // A quasi-Newton direction can be poor where the curvature changed;
      // the steepest one gets its own search before the run gives up.
      ForgetCurvature();
      continue;
    }
    if (!accepted) return HandleFailedLineSearch();
    if (TimeLimitReached()) return FinishAtIterate(false, "Timeout on MaxElapseMs limit");
  }
}

void OptConGrg::Run::PrepareTrace() {
  if (!options.Trace) return;
  auto list = [] {
    Vector v;
    v.reserve(256);
    return v;
  };
  traceF = list();
  tracePg = list();
  traceStep = list();
  traceAlpha = list();
  if (equalityCount + inequalityCount > 0) traceFeas = list();
  if (inequalityCount > 0) {
    traceActive = std::vector<int>();
    traceActive->reserve(256);
  }
}

void OptConGrg::Run::IterationZero() {
  jacobianEvals += FeasibilityRestore(x, Equalities(), Inequalities(), lower, upper, options,
                                      RowCountingGradient(), cancel);
  f = fEval(x);
  EvaluateDerivatives();
  PushTracePoint(ActiveInequalitiesAt(x), f, Norm(ProjectedGradient(g, KeptRows(g, J), cancel)),
                 MaxViolation(x), 0, 0);

  started = std::chrono::steady_clock::now();
  target = std::min(options.GradTol, kStationarityTarget);
  stalledTarget = std::max(target, kStalledStationarity);
  iteration = 0;
  stepStreak = 0;
  improveStreak = 0;
  lastStep = 0;
  countdown = kTimeCheckInterval;
  mu = options.MeritPenalty;
  havePrev = false;
  ResetCurvature();
}

bool OptConGrg::Run::MaxIterationsReached() const {
  return iteration >= options.MaxIters;
}

bool OptConGrg::Run::TimeLimitReached() {
  if (--countdown != 0) return false;
  countdown = kTimeCheckInterval;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return elapsed.count() >= options.MaxElapseMs;
}

void OptConGrg::Run::ComputeProjection() {
  keptPositions.clear();
  kept = KeptRows(g, J, &keptPositions);
  ReleaseWrongSignRows();
  CollectWorkingSet();
  for (std::size_t i = 0; i < x.size(); ++i) {
    const bool atLower = x[i] <= lower[i] + boundHold;
    const bool atUpper = x[i] >= upper[i] - boundHold;
    if ((atLower && pg[i] > 0) || (atUpper && pg[i] < 0)) pg[i] = 0;
  }
  pgNorm = Norm(pg);
  viol = MaxViolation(x);
  scaledStationarity = ScaledStationarity(pg, g, x, f, complementarity);
}

// The rows of the bounds a coordinate is held at change the other
// multipliers: an inequality whose multiplier turns to the wrong sign with
// them is released as well, or the point would pass as stationary where the
// step should leave that inequality.
void OptConGrg::Run::ReleaseWrongSignRows() {
  for (;;) {
    rows = BoundAwareRows(g, kept, x, lower, upper, boundHold, cancel);
    std::tie(pg, lambda) = ProjectWithMultipliers(g, rows, cancel);
    const std::size_t worst = MostWrongSigned(lambda, static_cast<std::size_t>(equalityCount),
                                              kept.size(), 1e-10 * (Norm(g) + 1));
    if (worst == kept.size()) break;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(worst));
    keptPositions.erase(keptPositions.begin() + static_cast<std::ptrdiff_t>(worst));
  }
}

void OptConGrg::Run::CollectWorkingSet() {
  c0 = EvalInequalities(x);
  const double tau = ActiveInequalityTolerance(options);
  activeIndices.clear();
  for (std::size_t j = 0; j < c0.size(); ++j) {
    if (c0[j] >= -tau) activeIndices.push_back(static_cast<int>(j));
  }
  workingSet.clear();
  complementarity = 0;
  const auto mEq = static_cast<std::size_t>(equalityCount);
  for (std::size_t r = 0; r < keptPositions.size(); ++r) {
    const std::size_t position = keptPositions[r];
    if (position < mEq) continue;
    const std::size_t a = position - mEq;
    if (a >= activeIndices.size()) continue;
    const int j = activeIndices[a];
    workingSet.push_back(j);
    if (r < lambda.size()) {
      complementarity =
          std::max(complementarity, std::fabs(lambda[r] * c0[static_cast<std::size_t>(j)]));
    }
  }
}

const char* OptConGrg::Run::ConvergenceReached() const {
  if (!(viol <= options.FeasTol)) return nullptr;
  if (scaledStationarity <= target) {
    return "Converged: feasibility and projected-gradient tolerances met.";
  }
  // Tiny steps or improvements only mean the iteration has slowed.
  const bool stepDone = stepStreak >= options.SmallStepIters;
  const bool improveDone = improveStreak >= options.SmallStepIters;
  if ((stepDone || improveDone) && scaledStationarity <= stalledTarget) {
    return stepDone ? "Converged: feasibility ok and step/improvement tiny (PGN possibly noisy)."
                    : "Converged: feasibility ok and relative improvement tiny for consecutive "
                      "steps.";
  }
  if (iteration > 0 && iteration % 30 == 0 &&
      lastStep <= std::max(options.StepTol, 1e-8 * (Norm(x) + 1)) &&
      scaledStationarity <= stalledTarget) {
    return "Converged: periodic constrained KKT check satisfied.";
  }
  return nullptr;
}

// The projection leaves rounding of the order of eps·‖g‖ where the true
// projection is zero; a step along that noise goes nowhere.
bool OptConGrg::Run::ProjectedGradientVanished() const {
  Vector steepest = Negate(pg);
  MaskDirectionForBounds(steepest, x, lower, upper, boundHold);
  return Norm(steepest) < std::max(1e-16, 64 * std::numeric_limits<double>::epsilon() * Norm(g));
}

// A zero projection at an infeasible point is where the constraints cannot
// be met inside the box, not a solution.
OptConGrg::Result OptConGrg::Run::ZeroProjectionResult() {
  if (viol <= std::max(options.FeasTol, 1e-6)) return Finish(true, "Projected gradient ~ 0.", g, J);
  return Finish(false, "Projected gradient ~ 0 at an infeasible point.", g, J);
}

// The active set: the inequalities within the tolerance, the number of rows
// kept and the coordinates held, each list closed by -1. Curvature learnt on
// another one does not carry.
std::vector<int> OptConGrg::Run::ActiveSetSignature() const {
  std::vector<int> active = activeIndices;
  active.push_back(-1);
  active.push_back(static_cast<int>(kept.size()));
  active.push_back(-1);
  for (std::size_t r = kept.size(); r < rows.size(); ++r) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (rows[r][i] != 0) active.push_back(static_cast<int>(i));
    }
  }
  return active;
}

void OptConGrg::Run::UpdateCurvature() {
  std::vector<int> active = ActiveSetSignature();
  // Iterations that stall on learnt curvature go on along the steepest
  // descent, where the model was wrong.
  if (havePrev && active == activePrev && improveStreak != std::max(options.SmallStepIters, 1)) {
    const Vector s = Subtract(x, xPrev);
    const Vector yv = Subtract(pg, pgPrev);
    const double sy = Dot(s, yv);
    // A change of the gradient within its differencing noise (a linear
    // objective, a step of nothing) cannot set the scale of the curvature.
    const bool resolved = Norm(yv) > 1e-6 * std::max(Norm(pg), Norm(pgPrev));
    if ((resolved || curvatureKnown) && sy > 1e-12 * Norm(s) * Norm(yv) && sy > 0) {
      if (!curvatureKnown) {
        // The first pair sets the scale, as the identity cannot.
        const double scale = sy / Dot(yv, yv);
        for (std::size_t i = 0; i < x.size(); ++i) H[i][i] = scale;
        curvatureKnown = true;
      }
      UpdateInverseHessianBfgs(H, s, yv, sy);
    }
  } else {
    ResetCurvature();
  }
  xPrev = x;
  pgPrev = pg;
  activePrev = std::move(active);
  havePrev = true;
}

void OptConGrg::Run::ResetCurvature() {
  H = Identity(static_cast<int>(x.size()));
  curvatureKnown = false;
}

void OptConGrg::Run::ForgetCurvature() {
  ResetCurvature();
  havePrev = false;
}

void OptConGrg::Run::ComputeStepDirection() {
  d = Negate(ProjectedGradient(MatVec(H, pg), rows, cancel));
  MaskDirectionForBounds(d, x, lower, upper, boundHold);
  if (!(Dot(d, pg) < 0)) {
    ResetCurvature();
    d = Negate(pg);
    MaskDirectionForBounds(d, x, lower, upper, boundHold);
  }
  for (std::size_t r = 0; r < kept.size() && r < lambda.size(); ++r) {
    mu = std::max(mu, std::min(options.PenaltyMax, 2 * std::fabs(lambda[r])));
  }
  gMerit = GradMerit(x, J, mu);
  if (Dot(gMerit, d) > 0) d = Negate(d);
  v0 = SumViolation(x);
}

bool OptConGrg::Run::LineSearch() {
  if (SearchAlongDirection(false)) return true;
  // A row left violated by a rounding error (restoration meets an affine
  // row to the last bit, on either side) has its whole slope in the merit
  // gradient; a step that leaves it is promised a fall of the merit the
  // row's violation cannot give, and every trial fails. Only then are the
  // trials judged again by what the model of each row can give.
  return StepPassesAMeritRowsZero() && SearchAlongDirection(true);
}

bool OptConGrg::Run::StepPassesAMeritRowsZero() const {
  for (const MeritRow& row : meritRows) {
    const double along = Dot(row.Gradient, d);
    const bool passes =
        row.Equality ? (row.Value > 0) != (row.Value + along > 0) : row.Value + along < 0;
    if (passes) return true;
  }
  return false;
}

bool OptConGrg::Run::SearchAlongDirection(bool modelled) {
  modelledMerit = modelled;
  alpha = 1;
  trials = 0;
  while (alpha >= options.StepMin && trials < options.MaxLineSearchIters) {
    ++trials;
    Vector y = PointAlongStep(1);
    double fy = 0;
    bool evaluated = TryTrialObjective(y, fy);
    if (evaluated && !c0.empty()) evaluated = StopAtCrossedInequality(y, fy);
    if (evaluated) {
      const Vector s = Subtract(y, x);
      if (IsStepSuccessful(y, fy, s)) {
        HandleSuccessfulStep(std::move(y), fy, s);
        return true;
      }
    }
    alpha *= options.BacktrackMult;
  }
  return false;
}

Vector OptConGrg::Run::PointAlongStep(double t) const {
  Vector p = x;
  for (std::size_t i = 0; i < p.size(); ++i) p[i] += t * alpha * d[i];
  ClampInPlace(p, lower, upper, options.BoundPush);
  return p;
}

// An inequality the step would cross that was not active is met where the
// step reaches it instead, so that it becomes active: jumping past it only
// has the merit function cut the step until it stops short of the boundary.
// The crossing is bracketed by regula falsi, the linear guess alone falling
// far short on a strongly curved constraint.
bool OptConGrg::Run::StopAtCrossedInequality(Vector& y, double& fy) {
  const double tau = ActiveInequalityTolerance(options);
  Vector cLow = c0;
  Vector cHigh = EvalInequalities(y);
  double low = 0;
  double high = 1;
  int lastCrossed = -1;
  for (int refine = 0; refine < kCrossingRefinements; ++refine) {
    double t = high;
    for (std::size_t j = 0; j < c0.size() && j < cHigh.size(); ++j) {
      if (c0[j] < -tau && cHigh[j] > 0 && cLow[j] < 0) {
        t = std::min(t, low + (high - low) * cLow[j] / (cLow[j] - cHigh[j]));
      }
    }
    if (t >= high) break;
    const Vector ct = EvalInequalities(PointAlongStep(t));
    bool crossed = false;
    bool reached = false;
    for (std::size_t j = 0; j < c0.size() && j < ct.size(); ++j) {
      if (c0[j] < -tau && ct[j] > 0) crossed = true;
      if (c0[j] < -tau && ct[j] >= -tau) reached = true;
    }
    // Illinois: an end kept twice has its values halved, so that the
    // bracket closes from both sides.
    if (crossed) {
      high = t;
      cHigh = ct;
      if (lastCrossed == 1) {
        for (double& v : cLow) v *= 0.5;
      }
      lastCrossed = 1;
    } else {
      low = t;
      cLow = ct;
      if (reached) break;
      if (lastCrossed == 0) {
        for (double& v : cHigh) v *= 0.5;
      }
      lastCrossed = 0;
    }
  }
  if (!(high < 1 || low > 0)) return true;
  y = PointAlongStep(low > 0 ? low : high);
  return TryTrialObjective(y, fy);
}

bool OptConGrg::Run::IsStepSuccessful(Vector& y, double& fy, const Vector& s) {
  const double bar = f + mu * v0 + c1 * (modelledMerit ? PredictedMeritChange(s) : Dot(gMerit, s));
  bool passes = fy + mu * SumViolation(y) <= bar;
  if (!passes && equalityCount + inequalityCount > 0 && trials <= kRestoredTrials) {
    // Along curved constraints a tangent step leaves them to second order,
    // and the merit of the point off them refuses every step but tiny ones;
    // the point the restoration makes of it is what the iteration would go
    // on from, so it is judged too.
    Vector z = y;
    jacobianEvals += FeasibilityRestore(z, Equalities(), Inequalities(), lower, upper, options,
                                        RowCountingGradient(), cancel, &workingSet);
    double fz = 0;
    const bool finite = TryTrialObjective(z, fz);
    const double merit = fz + mu * SumViolation(z);
    if (finite && merit <= bar && merit < f + mu * v0) {
      y = std::move(z);
      fy = fz;
      return true;
    }
  }
  if (!passes) return false;
  // The restoration can take back what the step gained (a step into bounds
  // it then leaves along the constraints returns to its start): only a point
  // whose merit fell is a step.
  jacobianEvals += FeasibilityRestore(y, Equalities(), Inequalities(), lower, upper, options,
                                      RowCountingGradient(), cancel, &workingSet);
  double fRestored = fy;
  const bool fell =
      TryTrialObjective(y, fRestored) && fRestored + mu * SumViolation(y) < f + mu * v0;
  fy = fRestored;
  return fell;
}

void OptConGrg::Run::HandleSuccessfulStep(Vector y, double fy, const Vector& s) {
  x = std::move(y);
  if (trials == 1 && c1 < 0.05) {
    c1 = std::min(1.3 * c1, 0.05);
  } else if (trials > options.MaxLineSearchIters / 2 && c1 > 1e-6) {
    c1 = std::max(0.7 * c1, 1e-6);
  }
  lastStep = Norm(s);
  const bool smallImprove = std::fabs(fy - f) <= options.FRelTol * (std::fabs(fy) + 1);
  improveStreak = smallImprove ? improveStreak + 1 : 0;
  stepStreak = (lastStep <= options.StepTol && smallImprove) ? stepStreak + 1 : 0;
  f = fy;
  PushTracePoint(ActiveInequalitiesAt(x), f, pgNorm, MaxViolation(x), lastStep, alpha);
}

OptConGrg::Result OptConGrg::Run::HandleFailedLineSearch() {
  const Vector g2 = GradLocal(x, 0);
  const Matrix J2 = ActiveJacobianAt(x);
  const double scaled2 = ScaledStationarity(
      ProjectedGradientWithBounds(g2, KeptRows(g2, J2), x, lower, upper, boundHold, cancel), g2, x,
      f);
  const double feasibleEnough = std::max(options.FeasTol, 1e-6);
  if (alpha < options.StepMin && SumViolation(x) <= feasibleEnough && scaled2 <= stalledTarget) {
    return Finish(true, "Step underflow but KKT/feas satisfied.", g2, J2);
  }
  if (MaxViolation(x) <= feasibleEnough && scaled2 <= stalledTarget) {
    return Finish(true, "Line search stopped at feasible constrained KKT point.", g2, J2);
  }
  return Finish(false,
                "Line search failed (Armijo not satisfied after " + std::to_string(trials) +
                    " backtracks; alpha=" + InvariantNumber::FormatE(alpha, 3) + ").",
                g2, J2);
}

void OptConGrg::Run::EvaluateDerivatives() {
  g = GradLocal(x, 0);
  J = ActiveJacobianAt(x);
}

// g and J of the last iteration belong to the point before its step.
OptConGrg::Result OptConGrg::Run::FinishAtIterate(bool converged, std::string reason) {
  EvaluateDerivatives();
  return Finish(converged, std::move(reason), g, J);
}

OptConGrg::Result OptConGrg::Run::Finish(bool converged, std::string reason, const Vector& gAt,
                                         const Matrix& JAt) {
  return BuildFinalResult(x, f, iteration, converged, std::move(reason), lastStep, gAt,
                          KeptRows(gAt, JAt));
}

}  // namespace varkolin
