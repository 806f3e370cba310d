#include "engines/optimisation/common/LocalOptimumCheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engines/kernels/Box.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/optimisation/common/LocalOptimumCheckParts.h"
#include "engines/optimisation/common/ObjectiveConstant.h"
#include "language/text/InvariantNumber.h"

namespace varkolin {
namespace {

using namespace local_optimum_check;

// Column j of the Jacobian of every model value, of high order inside the
// box and one-sided at a bound, so the model is never asked for a point
// outside the box; `edges` marks where the model's own domain acted as a
// bound.
bool Differentiate(const ModelValues& model, const Vector& x, const Vector& v0, const Vector& lower,
                   const Vector& upper, double step, std::vector<Vector>& columns,
                   std::vector<int>& edges) {
  return FiniteDifferenceJacobian::HighOrderColumns(
      x, v0, Box(lower, upper), [step](double xj) { return step * std::max(1.0, std::fabs(xj)); },
      model, columns, edges);
}

// What the rounding of an objective of size |f| alone puts into a scaled
// gradient component differenced at the relative step: a few units of f's
// last digit over the step (the one-sided formulas' weights reach 7).
double RoundingInGradient(double f, double step) {
  return 4 * std::numeric_limits<double>::epsilon() * std::fabs(f) / step;
}

// What the start says about the problem: how far the objective came from
// it, how steep it was there (weighted as the point's gradient is) and,
// where the start is feasible, its objective.
struct Start {
  double Change = 0;
  double Slope = 0;
  bool Feasible = false;
  double Objective = 0;
};

Start MeasureStart(const NlpOptInputs& problem, const ModelValues& model, const Vector& x,
                   double f) {
  Start start;
  const Vector& x0 = problem.X0;
  if (x0.size() != x.size()) return start;
  const std::optional<Vector> v = model(x0);
  if (!v) return start;
  const double f0 = (*v)[0];
  // Only what lies above the values' rounding is a change: a constant in
  // the objective (a fixed cost) would otherwise lend a problem that barely
  // varies a scale of its own rounding.
  const double eps = std::numeric_limits<double>::epsilon();
  start.Change = std::max(0.0, std::fabs(f0 - f) - 4 * eps * std::max(std::fabs(f0), std::fabs(f)));
  // A forward difference (backward at an upper bound) is enough for a scale.
  const Box box(problem.Lower, problem.Upper);
  Vector w = x0;
  for (std::size_t j = 0; j < x0.size(); ++j) {
    const double sj = std::max(1.0, std::fabs(x0[j]));
    double h = kStep * sj;
    if (x0[j] + h > box.Upper(j)) h = -h;
    w[j] = x0[j] + h;
    try {
      const double fj = problem.ObjectiveFunc(w);
      const double rounding = 4 * eps * std::max(std::fabs(f0), std::fabs(fj));
      if (std::isfinite(fj)) {
        start.Slope =
            std::max(start.Slope, std::max(0.0, std::fabs(fj - f0) - rounding) / std::fabs(h) * sj);
      }
    } catch (const std::exception&) {
      if (problem.ClearEvalError) problem.ClearEvalError();
    }
    w[j] = x0[j];
  }
  bool feasible = true;
  for (std::size_t i = 1; i < v->size(); ++i) {
    const double c = (*v)[i];
    feasible = feasible && (i <= model.Equalities ? std::fabs(c) : c) <=
                               LocalOptimumCheck::kFeasibilityTolerance;
  }
  for (std::size_t j = 0; j < x0.size(); ++j) {
    if (!box.Contains(j, x0[j])) feasible = false;
  }
  start.Feasible = feasible;
  start.Objective = f0;
  return start;
}

// One assessment of a point: the model's values and derivatives there, the
// active constraints and their multipliers, then the tests in turn, each
// reading what the ones before it found.
class Assessment {
 public:
  Assessment(const NlpOptInputs& problem, const Vector& x, LocalOptimumCheck::Inequalities sense,
             double feasibilityTolerance)
      : problem_(problem), x_(x), n_(x.size()), model_{problem, sense} {
    m_.FeasibilityTolerance =
        std::max(LocalOptimumCheck::kFeasibilityTolerance, feasibilityTolerance);
  }

  LocalOptimumCheck::Measure Run() {
    if (!problem_.ObjectiveFunc) return m_;
    v0_ = model_(x_);
    if (!v0_) return m_;
    if (n_ == 0) return MeasureTheOnlyPoint();
    if (!Differentiate(model_, x_, *v0_, problem_.Lower, problem_.Upper, kStep, columns_, edges_))
      return m_;
    ScaleToThePoint();
    if (!ResolveAboveRounding()) return m_;
    m_.Evaluated = true;
    m_.Infeasibility =
        CollectActive(problem_, x_, s_, *v0_, model_.Equalities, columns_, edges_, active_);
    mu_ = FitSignedMultipliers(active_, g_, left_, residual_);
    MeasureStationarityAndGap();
    if (!m_.Accepted() || n_ > kSecondOrderLimit) return m_;
    SplitHeldConstraints();
    MeasureCurvature();
    if (!flat_.empty()) WalkFlatDirections();
    return m_;
  }

 private:
  LocalOptimumCheck::Measure MeasureTheOnlyPoint();
  void ScaleToThePoint();
  double GradientScale() const;
  bool ResolveAboveRounding();
  void MeasureStationarityAndGap();
  void SplitHeldConstraints();
  void MeasureCurvature();
  void WalkFlatDirections();

  const NlpOptInputs& problem_;
  const Vector& x_;
  const std::size_t n_;
  ModelValues model_;
  LocalOptimumCheck::Measure m_;

  std::optional<Vector> v0_;     // the model's values at x
  std::vector<Vector> columns_;  // their derivative along each variable
  std::vector<int> edges_;       // where the model's domain acted as a bound
  Vector s_;                     // each variable's scale, max(1, |x_j|)
  Vector g_;                     // the objective's gradient, scaled by s
  double f_ = 0;
  Start start_;
  std::vector<ActiveColumn> active_;  // in the multiplier fit
  std::vector<ActiveColumn> left_;    // active, but left out of the fit
  Vector mu_;                         // the fit's multipliers, one per active column
  Vector residual_;                   // the part of g they leave
  double scale_ = 0;                  // the stationarity test's scale
  double step_ = kStep;               // the differences' relative step
  double constant_ = 0;               // the objective's constant (ObjectiveConstant)
  // The Lagrangian's multiplier of each model value, 1 for the objective.
  Vector rowMu_;
  std::vector<ActiveColumn> strong_;  // held on their boundaries
  std::vector<ActiveColumn> weak_;    // held on their feasible side only
  std::vector<Vector> flat_;          // the directions the walk takes
};

// Nothing to vary: the point is the only one there is.
LocalOptimumCheck::Measure Assessment::MeasureTheOnlyPoint() {
  const std::size_t nEq = model_.Equalities;
  m_.Evaluated = true;
  for (std::size_t i = 1; i < v0_->size(); ++i) {
    const double c = (*v0_)[i];
    m_.Infeasibility = std::max(m_.Infeasibility, i <= nEq ? std::fabs(c) : std::max(0.0, c));
  }
  return m_;
}

void Assessment::ScaleToThePoint() {
  s_.resize(n_);
  g_.resize(n_);
  for (std::size_t j = 0; j < n_; ++j) {
    s_[j] = std::max(1.0, std::fabs(x_[j]));
    g_[j] = columns_[j][0] * s_[j];
  }
  f_ = (*v0_)[0];
  start_ = MeasureStart(problem_, model_, x_, f_);
  if (problem_.X0.size() == n_) constant_ = ObjectiveConstant::Find(problem_).Value;
}

// The scale of the stationarity test: the problem's own (how far and how
// steeply the objective fell from the start, in place of 1 where it varies
// less) or the point's largest gradient component. Never the objective's
// size: a constant in it (a fixed cost) would pass for size, and a constant
// moves no optimum. Where it stands only a little above the variation at
// the start, nothing tells it from the objective's own value, so no test
// may lean on that value.
double Assessment::GradientScale() const {
  double scale = std::clamp(std::max(start_.Change, start_.Slope), kLeastReference, 1.0);
  for (std::size_t j = 0; j < n_; ++j) scale = std::max(scale, std::fabs(g_[j]));
  return scale;
}

// An objective far larger than its variation (a large constant in it)
// rounds to more than the differences at the usual step can see: the step
// grows until that rounding lies well below the tolerance, up to where a
// smooth model's higher derivatives would start to show instead. What is
// left of the rounding is kept to tell an unresolved residual from a
// refused one.
bool Assessment::ResolveAboveRounding() {
  constexpr double kLargestStep = 1e-2;
  const double wanted = 0.1 * LocalOptimumCheck::kStationarityTolerance * GradientScale();
  const double rounding = RoundingInGradient(f_, kStep);
  if (rounding > wanted) {
    step_ = std::min(kLargestStep, kStep * rounding / wanted);
    if (!Differentiate(model_, x_, *v0_, problem_.Lower, problem_.Upper, step_, columns_, edges_))
      return false;
    ScaleToThePoint();
  }
  return true;
}

void Assessment::MeasureStationarityAndGap() {
  const double scale = GradientScale();
  double largest = 0;
  for (std::size_t j = 0; j < n_; ++j) largest = std::max(largest, std::fabs(residual_[j]));
  // A nearly active constraint may only carry a multiplier whose share of
  // f, multiplier times slack, is negligible: at a cusp a huge multiplier
  // can balance the gradient of a constraint the point has not reached.
  // Together those shares are what the point could still gain by reaching
  // those constraints: a point that stops short of them by a share of f
  // that shows is a near miss.
  double gap = 0;
  for (std::size_t k = 0; k < active_.size(); ++k) {
    largest = std::max(largest, std::fabs(mu_[k]) * active_[k].Slack);
    gap += std::fabs(mu_[k]) * active_[k].Slack;
  }
  scale_ = scale;
  m_.KktResidual = largest / scale;
  m_.Rounding = RoundingInGradient(f_, step_) / scale;
  // The gap and a rise above the start are judged against the same scale,
  // not against f itself, for the reason above. A multiplier times its
  // slack is about the gradient times the distance left, so the gap shows
  // where a cusp's huge multiplier stands in for a constraint not reached.
  const double objectiveScale = scale;
  m_.Gap = gap / objectiveScale;
  // Only a rise beyond the two values' rounding is one.
  const double rise = f_ - start_.Objective -
                      4 * std::numeric_limits<double>::epsilon() *
                          std::max(std::fabs(f_), std::fabs(start_.Objective));
  if (start_.Feasible && rise > 0) {
    m_.AboveStart = rise / objectiveScale;
    if (m_.AboveStart > LocalOptimumCheck::kGapTolerance) m_.LowerPoint = problem_.X0;
  }
}

// Only a constraint whose multiplier the fit resolves holds the point to
// its boundary; the others (and those the fit left out) merely forbid
// leaving the feasible side.
void Assessment::SplitHeldConstraints() {
  rowMu_.assign(v0_->size(), 0.0);
  rowMu_[0] = 1;
  weak_ = std::move(left_);
  for (std::size_t k = 0; k < active_.size(); ++k) {
    if (active_[k].Row != 0) rowMu_[active_[k].Row] += mu_[k];
    if (!active_[k].Signed || mu_[k] > LocalOptimumCheck::kStationarityTolerance * scale_) {
      strong_.push_back(std::move(active_[k]));
    } else {
      weak_.push_back(std::move(active_[k]));
    }
  }
}

void Assessment::MeasureCurvature() {
  const Lagrangian lagrangian = [&](const Vector& w) -> std::optional<double> {
    const std::optional<Vector> v = model_(w);
    if (!v) return std::nullopt;
    double l = 0;
    for (std::size_t i = 0; i < v->size(); ++i) l += rowMu_[i] * (*v)[i];
    return l;
  };
  // The size of the numbers the Lagrangian is the difference of: its
  // rounding, and so its differences' noise, scales with it.
  double magnitude = 0;
  for (std::size_t i = 0; i < v0_->size(); ++i) {
    if (rowMu_[i] == 0) continue;
    double terms = std::fabs((*v0_)[i]);
    for (std::size_t j = 0; j < n_; ++j) terms += std::fabs(columns_[j][i] * x_[j]);
    magnitude += std::fabs(rowMu_[i]) * terms;
  }
  const std::optional<std::vector<std::pair<int, int>>> pairs =
      problem_.CurvaturePairsFunc ? problem_.CurvaturePairsFunc() : std::nullopt;
  m_.Curvature =
      LeastFeasibleCurvature(lagrangian, x_, s_, problem_.Lower, problem_.Upper, strong_, weak_,
                             f_ - constant_, magnitude, pairs ? &*pairs : nullptr, flat_);
}

void Assessment::WalkFlatDirections() {
  const double fall = FallAlongFlatDirections(model_, x_, s_, problem_.Lower, problem_.Upper, *v0_,
                                              strong_, rowMu_, scale_, m_.FeasibilityTolerance,
                                              flat_, m_.Curvature < 0, m_.LowerPoint);
  // A saddle is refused already: its walk only finds where to go on from.
  if (m_.Curvature == 0) m_.Fall = fall;
}

}  // namespace

std::string LocalOptimumCheck::Measure::Warning() const {
  if (!Evaluated) {
    return "The model could not be evaluated next to the point the solver stopped at, so its "
           "optimality cannot be confirmed.";
  }
  if (!Feasible()) {
    return "The point the solver stopped at is not feasible: scaled constraint violation " +
           InvariantNumber::FormatG(Infeasibility, 3) + " is above " +
           InvariantNumber::FormatG(FeasibilityTolerance, 3) + ".";
  }
  if (!Stationary() && !Resolved()) {
    return "The point the solver stopped at cannot be confirmed as a local optimum: the "
           "objective is so large beside its variation (a large constant in it) that its "
           "rounding, a scaled " +
           InvariantNumber::FormatG(Rounding, 3) +
           " in its differences, hides whether the scaled KKT residual " +
           InvariantNumber::FormatG(KktResidual, 3) + " is above " +
           InvariantNumber::FormatG(StationarityTolerance, 3) + ".";
  }
  if (!Stationary()) {
    return "The point the solver stopped at is not a local optimum: scaled KKT residual " +
           InvariantNumber::FormatG(KktResidual, 3) + " is above " +
           InvariantNumber::FormatG(StationarityTolerance, 3) + ".";
  }
  if (!Reached()) {
    return "The point the solver stopped at is not a local optimum: it stops short of "
           "constraints it nearly reaches, which could still lower the objective by a scaled " +
           InvariantNumber::FormatG(Gap, 3) + ", above " +
           InvariantNumber::FormatG(kGapTolerance, 3) + ".";
  }
  if (!NotAboveStart()) {
    return "The point the solver stopped at is not a local optimum: its objective lies above "
           "the feasible start's by a scaled " +
           InvariantNumber::FormatG(AboveStart, 3) + ".";
  }
  if (!NoLowerNearby()) {
    return "The point the solver stopped at is not a local optimum: the Lagrangian curves "
           "little or not at all along a feasible direction, and a feasible point a tenth of the "
           "scale away along it lowers the objective by a scaled " +
           InvariantNumber::FormatG(Fall, 3) + ".";
  }
  if (!Curved()) {
    return "The point the solver stopped at is a saddle point, not a local optimum: the scaled "
           "least curvature of the Lagrangian along a feasible direction is " +
           InvariantNumber::FormatG(Curvature, 3) + ", below " +
           InvariantNumber::FormatG(-kCurvatureTolerance, 3) + ".";
  }
  return std::string();
}

LocalOptimumCheck::Measure LocalOptimumCheck::Assess(const NlpOptInputs& problem, const Vector& x,
                                                     Inequalities sense,
                                                     double feasibilityTolerance) {
  return Assessment(problem, x, sense, feasibilityTolerance).Run();
}

bool LocalOptimumCheck::Confirm(const NlpOptInputs& problem, const Vector& x, Inequalities sense,
                                double feasibilityTolerance, std::vector<MessageItem>& messages) {
  const Measure m = Assess(problem, x, sense, feasibilityTolerance);
  if (m.Accepted()) return true;
  messages.emplace_back(MessageSeverity::Warning, m.Warning(), -1);
  return false;
}

}  // namespace varkolin
