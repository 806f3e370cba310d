#include "engines/optimisation/al/OptConAL.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "engines/optimisation/common/NativeBounds.h"

namespace varkolin {
namespace {

using Vector = OptConAL::Vector;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Mode { Direct, BoundsNative, Transformed };

// The working state of one Minimize call and its local operations.
class MinimizeRun {
 public:
  MinimizeRun(const OptConAL::Objective& objective,
              const OptConAL::ConstraintEvaluator& constraints, const OptConAL::Options& options,
              const Vector& lower, const Vector& upper, const LinearRows* linear)
      : objective_(objective),
        constraints_(constraints),
        o_(options),
        lower_(lower),
        upper_(upper),
        linear_(linear) {
    if (o_.Trace) {
      result_.HasTrace = true;
      for (Vector* column : {&result_.TraceF, &result_.TracePg, &result_.TraceFeas,
                             &result_.TraceStep, &result_.TraceAlpha}) {
        column->reserve(256);
      }
      result_.TraceActiveIneq.reserve(256);
    }
  }

  OptConAL::Result Run(const OptConAL::ExplicitValues& explicitValues, const Vector& x0,
                       const Vector* scale);

 private:
  // A point the outer test accepted, with what the result reports of it.
  struct Claim {
    Vector X;
    std::string Message;
    double F = kNaN;
    double ProjectedGradNorm = kNaN;
    double FeasibilityNorm = kNaN;
    double LastStepSize = kNaN;
    int Iterations = 0;
    int LastInnerFlag = 0;
    int ActiveInequalities = 0;
  };

  OptConAL::Result Claimed(Claim&& claim) {
    OptConAL::Result& r = result_;
    r.Ok = true;
    r.X = std::move(claim.X);
    r.F = claim.F;
    r.Iterations = claim.Iterations;
    r.LastInnerFlag = claim.LastInnerFlag;
    r.Message = std::move(claim.Message);
    r.ProjectedGradNorm = claim.ProjectedGradNorm;
    r.FeasibilityNorm = claim.FeasibilityNorm;
    r.ActiveInequalities = claim.ActiveInequalities;
    r.LastStepSize = claim.LastStepSize;
    return Finish(std::move(r));
  }

  struct Incumbent {
    Vector X;
    double F = kInfinity;
    double EqNorm = kInfinity;
    double IneqNorm = kInfinity;
    double GradientMeasure = kInfinity;
    bool Present = false;
  };

  double Obj(const Vector& x) {
    ++result_.FuncEvals;
    return objective_(x);
  }

  std::pair<Vector, Vector> Constraints(const Vector& x) { return constraints_(x); }

  std::pair<Vector, Vector> CountedConstraints(const Vector& x) {
    ++result_.ConstraintEvals;
    return constraints_(x);
  }

  int CountActiveIneq(const Vector& c) const {
    int count = 0;
    for (double v : c) {
      if (v >= -o_.ActiveIneqTol) ++count;
    }
    return count;
  }

  bool Feasible(double eqNorm, double ineqNorm) const {
    return eqNorm <= o_.EpsEq && ineqNorm <= o_.EpsIneq;
  }

  // The scale of gradient and multiplier tests at a value f.
  static double Size(double f) { return std::isfinite(f) ? std::max(std::fabs(f), 1.0) : 1.0; }

  // The tolerance below which a gradient measure proves stationarity at a
  // value f: a test relative to the size of f, so that a merely feasible
  // point is never reported as an optimum.
  double StationaryTol(double f) const {
    return std::sqrt(o_.InnerEps) * std::max(std::fabs(f), 1.0);
  }

  double AugmentedLagrangian(const Vector& x) {
    const double f = Obj(x);
    auto [h, c] = CountedConstraints(x);
    return WithPenalty(f, h, c);
  }

  double WithPenalty(double f, const Vector& h, const Vector& c) const {
    double sum = f;
    for (std::size_t i = 0; i < h.size() && i < lambda_.size(); ++i) {
      sum += lambda_[i] * h[i] + rho_ / 2 * h[i] * h[i];
    }
    for (std::size_t j = 0; j < c.size() && j < mu_.size(); ++j) {
      const double shifted = std::max(0.0, mu_[j] + rho_ * c[j]);
      sum += (shifted * shifted - mu_[j] * mu_[j]) / (2 * rho_);
    }
    return sum;
  }

  // With every row affine, the penalty's gradient is the rows' own
  // gradients times the multipliers it implies; only the objective needs
  // differences, and those evaluate the objective alone. The same value as
  // AugmentedLagrangian, the same steps for the objective.
  Vector AugmentedLagrangianGradient(const Vector& x, double& value) {
    const OptConAL::Objective obj = [this](const Vector& at) { return Obj(at); };
    NativeBounds::GradientResult g =
        NativeBounds::FiniteDifferenceGradient(obj, x, lower_, upper_, o_.FDRelStep, o_.FDAbsMin);
    auto [h, c] = CountedConstraints(x);
    value = WithPenalty(g.F0, h, c);
    for (std::size_t i = 0; i < h.size() && i < lambda_.size(); ++i) {
      AddRow(g.Gradient, false, i, lambda_[i] + rho_ * h[i]);
    }
    for (std::size_t j = 0; j < c.size() && j < mu_.size(); ++j) {
      AddRow(g.Gradient, true, j, std::max(0.0, mu_[j] + rho_ * c[j]));
    }
    return std::move(g.Gradient);
  }

  // g += weight times the affine row's gradient.
  void AddRow(Vector& g, bool inequality, std::size_t row, double weight) const {
    if (weight == 0) return;
    const Vector& a = *linear_->Of(inequality, row);
    for (std::size_t k = 0; k < g.size() && k < a.size(); ++k) g[k] += weight * a[k];
  }

  void Evaluate(const Vector& x, Vector& h, Vector& c, double& f, double& eqNorm,
                double& ineqNorm) {
    f = Obj(x);
    std::tie(h, c) = CountedConstraints(x);
    eqNorm = OptConAL::InfinityNorm(h);
    ineqNorm = OptConAL::PositivePartInfinityNorm(c);
  }

  // What one inner minimisation left: the point's value and violations,
  // and those of the point the inner minimiser returned where a repair
  // moved it.
  struct InnerPoint {
    double F = 0;
    double EqNorm = 0;
    double IneqNorm = 0;
    double PgAtX = kNaN;  // the gradient measure, NaN once a repair moved the point
    bool Repaired = false;
    Vector HInner, CInner;
    double EqInner = 0;
    double IneqInner = 0;
    bool Feasible = false;
    int Active = 0;
  };

  static int ClampInt(long long v) {
    return static_cast<int>(
        std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }

  void ChooseMode(const Vector& x0);
  OptConAL::Result RunUnconstrained(const Vector& x0);
  void StartOuterIterations(const Vector& x0, const Vector* scale);
  void MinimizeInner();
  InnerPoint MeasureInnerPoint();
  void RecordIncumbent(const InnerPoint& p);
  bool InnerConverged(const InnerPoint& p) const;
  bool GradientSmall(const InnerPoint& p) const;
  bool StalledOnBoundary(const InnerPoint& p) const;
  bool ConvergedAt(const InnerPoint& p) const;
  Claim ClaimAt(const InnerPoint& p, int k) const;
  bool ClaimFinal(const InnerPoint& p, int k) const;
  bool InnerRanOff(const InnerPoint& p) const;
  void RestartWithLargerPenalty(const Vector& xStart);
  void StepMultipliers(const InnerPoint& p);
  void GrowPenaltyIfSlow(const InnerPoint& p, int k);
  void RestoreFarOffPoint(const InnerPoint& p);
  OptConAL::Result FinishAfterOuterIterations();

  void PushTracePoint(int active, double f, double feas, double step, double factor, double pg);
  // The variable whose central difference inside the box changes row `row`
  // of the equalities (of the inequalities when `inequality`) the most,
  // weighted by `weights` when given, and that derivative; x.size() when no
  // derivative exceeds FDAbsMin.
  std::pair<std::size_t, double> SteepestVariable(const Vector& x, std::size_t row, bool inequality,
                                                  const Vector* weights);
  // The row's central difference along variable j between up and dn.
  double RowDerivative(const Vector& x, std::size_t row, bool inequality, std::size_t j, double up,
                       double dn);
  void RestoreSmallEqualitiesInPlace(Vector& x);
  void RestoreViolatedInequalitiesInPlace(Vector& x);
  double NativeFeasibilityMerit(const Vector& x);
  // Its gradient where every row is affine.
  Vector NativeFeasibilityMeritGradient(const Vector& x, double& value);
  void PolishFeasibleIncumbentInPlace();

  OptConAL::Result Finish(OptConAL::Result&& result) {
    if (*explicitValues_) result.ExplicitValues = (*explicitValues_)();
    return std::move(result);
  }

  const OptConAL::Objective& objective_;
  const OptConAL::ConstraintEvaluator& constraints_;
  const OptConAL::Options& o_;
  const Vector& lower_;
  const Vector& upper_;
  const LinearRows* linear_;
  // Every row is affine and its gradient known.
  bool exactRows_ = false;

  OptConAL::Result result_;
  const OptConAL::ExplicitValues* explicitValues_ = nullptr;
  Mode mode_ = Mode::Direct;
  std::size_t n_ = 0;
  // The inner minimiser's last gradient measure, step and step factor.
  double pg_ = kNaN, step_ = kNaN, factor_ = kNaN;
  const OptConAL::Progress progress_ = [this](double, double gnorm, double snorm, double alpha) {
    pg_ = gnorm;
    step_ = snorm;
    factor_ = alpha;
  };
  const OptConAL::GradientCounted gradientCounted_ = [this] { ++result_.GradEvals; };
  // Outside the direct mode: the variables the inner minimiser moves (z),
  // the point they stand for (x) and its constraint values.
  std::optional<OptConAL::VariableTransform> transform_;
  Vector z_, x_;
  Vector h_, c_;
  bool startFeasible_ = false;
  double f0_ = kInfinity;             // the start's objective where it is feasible
  double prevEq_ = 0, prevIneq_ = 0;  // the last inner point's violations
  int innerFlag_ = 0;
  long long innerTotal_ = 0;  // inner iterations over all outer ones
  // The last outer iterate, returned where no feasible point was found.
  double lastF_ = kInfinity;
  double lastFeas_ = 0;
  Vector lastC_;
  bool haveLastC_ = false;
  double tolF_ = 0;  // how far above the start an objective still counts as no rise
  // The inner options once a point is claimed.
  OptConAL::Options confirm_;
  Vector h0_, c0_;
  Vector lambda_, mu_;
  double rho_ = 1;
  Incumbent incumbent_;
  // The curvature the last inner run learnt: the next one minimises nearly
  // the same function from nearly the same point.
  OptConAL::InverseHessian innerHessian_;
  // Until the first multiplier step, the inner function is the start's
  // violation under a penalty guessed before anything was known of the
  // problem's scale: its gradient can be any size, and a step as long as it
  // leaps across the constraints into another basin. Those runs' gradient
  // steps are limited.
  bool multipliersStepped_ = false;
  std::optional<Claim> claim_;
  bool polished_ = false;
  long long traceCounter_ = 0;
};

void MinimizeRun::PushTracePoint(int active, double f, double feas, double step, double factor,
                                 double pg) {
  if (!o_.Trace) return;
  const long long k = traceCounter_++;
  const long long every = std::max(o_.TraceDecimation, 1);
  if (k > 10 && (k + 1) % every != 0) return;
  if (static_cast<long long>(result_.TraceF.size()) >= o_.TraceMaxPoints) return;
  result_.TraceF.push_back(f);
  result_.TraceFeas.push_back(feas);
  result_.TraceStep.push_back(step);
  result_.TraceAlpha.push_back(factor);
  result_.TraceActiveIneq.push_back(active);
  result_.TracePg.push_back(pg);
}

std::pair<std::size_t, double> MinimizeRun::SteepestVariable(const Vector& x, std::size_t row,
                                                             bool inequality,
                                                             const Vector* weights) {
  std::size_t best = x.size();
  double bestDerivative = 0;
  double bestWeight = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double delta = std::max(o_.FDAbsMin, o_.FDRelStep * std::max(std::fabs(x[j]), 1.0));
    const double up = std::min(upper_[j], x[j] + delta);
    const double dn = std::max(lower_[j], x[j] - delta);
    if (dn >= up) continue;
    const double d = exactRows_ ? (*linear_->Of(inequality, row))[j]
                                : RowDerivative(x, row, inequality, j, up, dn);
    const double weight = weights != nullptr ? std::fabs((*weights)[j] * d) : std::fabs(d);
    if (weight > bestWeight) {
      bestWeight = weight;
      bestDerivative = d;
      best = j;
    }
  }
  if (std::fabs(bestDerivative) <= o_.FDAbsMin) return {x.size(), 0.0};
  return {best, bestDerivative};
}

double MinimizeRun::RowDerivative(const Vector& x, std::size_t row, bool inequality, std::size_t j,
                                  double up, double dn) {
  Vector w = x;
  const auto rowAt = [&](double v) {
    w[j] = v;
    const auto values = Constraints(w);
    return (inequality ? values.second : values.first).at(row);
  };
  const double atUp = rowAt(up);
  const double atDn = rowAt(dn);
  return (atUp - atDn) / (up - dn);
}

void MinimizeRun::RestoreSmallEqualitiesInPlace(Vector& x) {
  auto [h, c] = Constraints(x);
  const double norm = OptConAL::InfinityNorm(h);
  // Only a near miss is repaired: a large violation is the outer loop's work.
  if (!(norm > o_.EpsEq) || norm > std::sqrt(o_.EpsEq)) return;
  for (int sweep = 0; sweep < 4; ++sweep) {
    for (std::size_t i = 0; i < h.size(); ++i) {
      if (!(std::fabs(h[i]) > o_.EpsEq)) continue;
      const auto [best, derivative] = SteepestVariable(x, i, false, nullptr);
      if (best == x.size()) continue;
      x[best] -= h[i] / derivative;
      NativeBounds::ClampInPlace(x, lower_, upper_);
      std::tie(h, c) = Constraints(x);
    }
    if (OptConAL::InfinityNorm(h) <= o_.EpsEq) break;
  }
}

void MinimizeRun::RestoreViolatedInequalitiesInPlace(Vector& x) {
  const Vector s = OptConAL::BuildNativeScale(x, lower_, upper_);
  auto [h, c] = Constraints(x);
  for (int sweep = 0; sweep < 8; ++sweep) {
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (!(c[i] > o_.EpsIneq)) continue;
      const auto [best, derivative] = SteepestVariable(x, i, true, &s);
      if (best == x.size()) continue;
      x[best] -= c[i] / derivative;
      NativeBounds::ClampInPlace(x, lower_, upper_);
      std::tie(h, c) = Constraints(x);
    }
    if (OptConAL::PositivePartInfinityNorm(c) <= o_.EpsIneq) break;
  }
}

double MinimizeRun::NativeFeasibilityMerit(const Vector& x) {
  auto [h, c] = CountedConstraints(x);
  double sum = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double scale = std::max(i < h0_.size() ? std::fabs(h0_[i]) : 0.0, 1.0);
    const double v = h[i] / scale;
    sum += v * v;
  }
  for (std::size_t j = 0; j < c.size(); ++j) {
    const double scale = std::max(j < c0_.size() ? std::fabs(c0_[j]) : 0.0, 1.0);
    const double v = std::max(c[j], 0.0) / scale;
    sum += v * v;
  }
  return sum;
}

Vector MinimizeRun::NativeFeasibilityMeritGradient(const Vector& x, double& value) {
  value = NativeFeasibilityMerit(x);
  auto [h, c] = Constraints(x);
  Vector g(x.size(), 0.0);
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double scale = std::max(i < h0_.size() ? std::fabs(h0_[i]) : 0.0, 1.0);
    AddRow(g, false, i, 2 * h[i] / (scale * scale));
  }
  for (std::size_t j = 0; j < c.size(); ++j) {
    const double scale = std::max(j < c0_.size() ? std::fabs(c0_[j]) : 0.0, 1.0);
    AddRow(g, true, j, 2 * std::max(c[j], 0.0) / (scale * scale));
  }
  return g;
}

void MinimizeRun::PolishFeasibleIncumbentInPlace() {
  if (mode_ != Mode::BoundsNative || !incumbent_.Present || !lambda_.empty()) return;
  Vector y = incumbent_.X;
  Vector s = OptConAL::BuildNativeScale(y, lower_, upper_);
  const double theta = std::max(10 * o_.EpsIneq, 1e-4);
  int accepted = 0;
  const OptConAL::Objective obj = [this](const Vector& x) { return Obj(x); };

  while (accepted < 80) {
    const NativeBounds::GradientResult g =
        NativeBounds::FiniteDifferenceGradient(obj, y, lower_, upper_, o_.FDRelStep, o_.FDAbsMin);
    Vector d = OptConAL::NegateVector(OptConAL::MultiplyVectors(g.Gradient, s));
    const Vector c = CountedConstraints(y).second;
    for (int pass = 0; pass < 4; ++pass) {
      for (std::size_t l = 0; l < c.size(); ++l) {
        if (!(c[l] >= -theta)) continue;
        const OptConAL::Objective cl = [this, l](const Vector& x) {
          return CountedConstraints(x).second.at(l);
        };
        const Vector a = OptConAL::MultiplyVectors(
            exactRows_ ? *linear_->Of(true, l)
                       : NativeBounds::FiniteDifferenceGradient(cl, y, lower_, upper_, o_.FDRelStep,
                                                                o_.FDAbsMin)
                             .Gradient,
            s);
        const double aa = OptConAL::DotProduct(a, a);
        if (aa <= o_.FDAbsMin) continue;
        const double coefficient = OptConAL::DotProduct(d, a) / aa;
        for (std::size_t k = 0; k < d.size(); ++k) d[k] -= coefficient * a[k];
      }
    }
    const double norm = OptConAL::Norm2(d);
    // A polish that stops on a direction this long has not reached a
    // stationary point of the active manifold; one that stops on a short
    // direction has, whether or not it had to move to get there.
    const bool stationary = norm <= StationaryTol(incumbent_.F);
    if (norm <= o_.FDAbsMin) {
      polished_ = stationary;
      return;
    }
    for (double& v : d) v /= norm;

    bool took = false;
    double t = 0.25;
    for (int trial = 0; trial < 20; ++trial, t /= 2) {
      Vector trialY = y;
      for (std::size_t k = 0; k < trialY.size(); ++k) trialY[k] += t * s[k] * d[k];
      NativeBounds::ClampInPlace(trialY, lower_, upper_);
      RestoreViolatedInequalitiesInPlace(trialY);
      Vector h, ct;
      double f = 0, eqNorm = 0, ineqNorm = 0;
      Evaluate(trialY, h, ct, f, eqNorm, ineqNorm);
      if (Feasible(eqNorm, ineqNorm) &&
          f < incumbent_.F - std::max(std::fabs(incumbent_.F), 1.0) * 1e-12) {
        incumbent_.X = trialY;
        incumbent_.F = f;
        incumbent_.EqNorm = eqNorm;
        incumbent_.IneqNorm = ineqNorm;
        y = std::move(trialY);
        s = OptConAL::BuildNativeScale(y, lower_, upper_);
        ++accepted;
        took = true;
        break;
      }
    }
    if (!took) {
      polished_ = stationary;
      return;
    }
  }
}

OptConAL::Result MinimizeRun::Run(const OptConAL::ExplicitValues& explicitValues, const Vector& x0,
                                  const Vector* scale) {
  explicitValues_ = &explicitValues;
  ChooseMode(x0);
  if (mode_ == Mode::Direct) return RunUnconstrained(x0);
  StartOuterIterations(x0, scale);
  for (int k = 0; k < o_.MaxOuter; ++k) {
    const Vector xStart = x_;
    MinimizeInner();
    const InnerPoint point = MeasureInnerPoint();
    RecordIncumbent(point);
    PushTracePoint(point.Active, point.F, std::max(point.EqNorm, point.IneqNorm), step_, factor_,
                   std::isnan(pg_) ? 0 : pg_);
    if (ConvergedAt(point)) {
      if (claim_ || ClaimFinal(point, k)) return Claimed(ClaimAt(point, k));
      claim_ = ClaimAt(point, k);
    } else if (claim_) {
      return Claimed(std::move(*claim_));
    }
    if (InnerRanOff(point)) {
      RestartWithLargerPenalty(xStart);
      continue;
    }
    StepMultipliers(point);
    GrowPenaltyIfSlow(point, k);
    RestoreFarOffPoint(point);
    lastF_ = point.F;
    lastFeas_ = std::max(point.EqNorm, point.IneqNorm);
    lastC_ = c_;
    haveLastC_ = true;
  }
  return FinishAfterOuterIterations();
}

void MinimizeRun::ChooseMode(const Vector& x0) {
  n_ = x0.size();
  bool bounded = false;
  for (std::size_t j = 0; j < n_; ++j) {
    if (lower_.at(j) != -kInfinity || upper_.at(j) != kInfinity) bounded = true;
  }
  std::tie(h0_, c0_) = Constraints(x0);
  const bool hasConstraints = !h0_.empty() || !c0_.empty();
  mode_ = !hasConstraints && !bounded ? Mode::Direct
          : bounded && hasConstraints ? Mode::BoundsNative
                                      : Mode::Transformed;
  exactRows_ =
      mode_ == Mode::BoundsNative && linear_ != nullptr && linear_->Cover(h0_.size(), c0_.size());
}

OptConAL::Result MinimizeRun::RunUnconstrained(const Vector& x0) {
  OptConAL::Result& r = result_;
  Vector x = x0;
  int flag = 0, iterations = 0;
  double f = kNaN;
  const OptConAL::Objective obj = [this](const Vector& at) { return Obj(at); };
  OptConAL::MINIMIZ2(obj, o_.Method, static_cast<int>(n_), o_.MaxInner, flag, iterations, f,
                     o_.InnerEps, x, progress_, gradientCounted_);
  r.Ok = flag == 0;
  r.X = std::move(x);
  r.F = f;
  r.Iterations = iterations;
  r.LastInnerFlag = flag;
  r.Message = flag == 0 ? "Unconstrained: direct MINIMIZ2."
                        : "Unconstrained: inner solver returned " + std::to_string(flag) + ".";
  r.ProjectedGradNorm = pg_;
  r.LastStepSize = step_;
  r.FeasibilityNorm = 0;
  r.ActiveInequalities = 0;
  PushTracePoint(0, f, 0, step_, factor_, pg_);
  return Finish(std::move(r));
}

void MinimizeRun::StartOuterIterations(const Vector& x0, const Vector* scale) {
  transform_.emplace(OptConAL::VariableTransform::Build(x0, lower_, upper_, scale));
  z_ = transform_->Pack(x0);
  if (mode_ == Mode::BoundsNative) {
    x_ = x0;
    NativeBounds::ClampInPlace(x_, lower_, upper_);
  } else {
    x_ = transform_->Unpack(z_);
  }
  std::tie(h_, c_) = Constraints(x_);
  const double startEq = OptConAL::InfinityNorm(h_);
  const double startIneq = OptConAL::PositivePartInfinityNorm(c_);
  startFeasible_ = Feasible(startEq, startIneq);
  f0_ = startFeasible_ ? Obj(x_) : kInfinity;
  lambda_.assign(h_.size(), 0.0);
  mu_.assign(c_.size(), 0.0);
  rho_ = o_.Rho0;
  if (startFeasible_) {
    incumbent_ = Incumbent{x_, f0_, startEq, startIneq, kInfinity, true};
  }
  prevEq_ = startEq;
  prevIneq_ = startIneq;
  lastFeas_ = std::max(startEq, startIneq);
  tolF_ = std::max(10 * o_.InnerEps, 1e-12);
  // The step after an accepted point must resolve the multipliers' change,
  // which the inner test that accepted it is coarse enough to miss; from a
  // minimum this close, with its curvature known, a few steps do that.
  confirm_ = o_;
  confirm_.InnerEps /= 100;
  confirm_.MaxInner = std::min(o_.MaxInner, 5);
}

void MinimizeRun::MinimizeInner() {
  if (mode_ == Mode::BoundsNative) {
    const OptConAL::Objective lagrangian = [this](const Vector& at) {
      return AugmentedLagrangian(at);
    };
    const OptConAL::Gradient gradient = [this](const Vector& at, double& value) {
      return AugmentedLagrangianGradient(at, value);
    };
    const OptConAL::ProjectedMinimizeResult inner = OptConAL::MinimizeProjected(
        lagrangian, x_, lower_, upper_, claim_ ? confirm_ : o_, &innerHessian_,
        !multipliersStepped_, exactRows_ ? &gradient : nullptr);
    x_ = inner.X;
    innerFlag_ = inner.Flag;
    innerTotal_ += inner.Iterations;
    result_.GradEvals += inner.GradEvals;
    pg_ = inner.ProjectedGradNorm;
    step_ = inner.LastStepSize;
    factor_ = inner.LastAlpha;
  } else {
    const OptConAL::VariableTransform& transform = *transform_;
    const OptConAL::Objective transformedLagrangian = [this, &transform](const Vector& at) {
      return AugmentedLagrangian(transform.Unpack(at));
    };
    int iterations = 0;
    double fz = 0;
    OptConAL::MINIMIZ2(transformedLagrangian, o_.Method, static_cast<int>(n_), o_.MaxInner,
                       innerFlag_, iterations, fz, o_.InnerEps, z_, progress_, gradientCounted_);
    x_ = transform.Unpack(z_);
    innerTotal_ += iterations;
  }
}

MinimizeRun::InnerPoint MinimizeRun::MeasureInnerPoint() {
  InnerPoint p;
  // The point the inner minimiser returned: its violations, not those of a
  // repaired point, carry the first-order estimate of the multipliers.
  const Vector xInner = x_;
  if (mode_ == Mode::BoundsNative && !lambda_.empty()) RestoreSmallEqualitiesInPlace(x_);
  Evaluate(x_, h_, c_, p.F, p.EqNorm, p.IneqNorm);

  // The inner minimiser's gradient measure describes the point it returned;
  // once a restoration has moved that point it proves nothing about it.
  p.PgAtX = pg_;
  if (mode_ == Mode::BoundsNative && o_.EnableFeasibilityRestore && !startFeasible_ &&
      innerFlag_ != 0 && (p.EqNorm > o_.EpsEq || p.IneqNorm > o_.EpsIneq)) {
    RestoreViolatedInequalitiesInPlace(x_);
    Evaluate(x_, h_, c_, p.F, p.EqNorm, p.IneqNorm);
    const double merit0 = NativeFeasibilityMerit(x_);
    const OptConAL::Objective merit = [this](const Vector& at) {
      return NativeFeasibilityMerit(at);
    };
    const OptConAL::Gradient meritGradient = [this](const Vector& at, double& value) {
      return NativeFeasibilityMeritGradient(at, value);
    };
    const OptConAL::ProjectedMinimizeResult repair = OptConAL::MinimizeProjected(
        merit, x_, lower_, upper_, o_, nullptr, false, exactRows_ ? &meritGradient : nullptr);
    if (repair.F < merit0) {
      x_ = repair.X;
      Evaluate(x_, h_, c_, p.F, p.EqNorm, p.IneqNorm);
    }
  }
  p.Repaired = x_ != xInner;
  if (p.Repaired) p.PgAtX = kNaN;
  p.HInner = h_;
  p.CInner = c_;
  p.EqInner = p.EqNorm;
  p.IneqInner = p.IneqNorm;
  if (p.Repaired) {
    std::tie(p.HInner, p.CInner) = CountedConstraints(xInner);
    p.EqInner = OptConAL::InfinityNorm(p.HInner);
    p.IneqInner = OptConAL::PositivePartInfinityNorm(p.CInner);
  }
  p.Feasible = Feasible(p.EqNorm, p.IneqNorm);
  p.Active = CountActiveIneq(c_);
  return p;
}

void MinimizeRun::RecordIncumbent(const InnerPoint& p) {
  if (p.Feasible && (!incumbent_.Present || p.F < incumbent_.F - 1e-15)) {
    incumbent_ = Incumbent{x_, p.F, p.EqNorm, p.IneqNorm, p.PgAtX, true};
  }
}

bool MinimizeRun::InnerConverged(const InnerPoint& p) const {
  // A repair moved the point off the inner minimum: nothing proves it
  // stationary.
  return innerFlag_ == 0 && !p.Repaired;
}

bool MinimizeRun::GradientSmall(const InnerPoint& p) const {
  return !std::isnan(p.PgAtX) && p.PgAtX <= 5 * o_.InnerEps * Size(p.F);
}

bool MinimizeRun::StalledOnBoundary(const InnerPoint& p) const {
  return innerFlag_ == 2 && p.Active >= 1 && !std::isnan(step_) &&
         step_ <= std::sqrt(o_.InnerEps) && !std::isnan(p.PgAtX) && p.PgAtX <= StationaryTol(p.F);
}

bool MinimizeRun::ConvergedAt(const InnerPoint& p) const {
  const bool objectiveOk = !startFeasible_ || p.F <= f0_ + tolF_ * std::max(std::fabs(f0_), 1.0);
  // The inner minimum is the problem's only once the multipliers have
  // settled: an inequality with slack still carrying a multiplier bends
  // the point away from where the objective alone would go. The inner
  // minimum is stationary with the updated multipliers, so those are the
  // ones to hold to this: each inequality is either at its boundary or
  // has all but lost its multiplier.
  bool settled = true;
  for (std::size_t j = 0; j < mu_.size() && j < c_.size(); ++j) {
    const double multiplier = std::max(0.0, mu_[j] + rho_ * c_[j]);
    settled = settled && (-c_[j] <= o_.EpsIneq || multiplier <= o_.EpsIneq * Size(p.F));
  }
  return p.Feasible && objectiveOk && settled &&
         (InnerConverged(p) || GradientSmall(p) || StalledOnBoundary(p));
}

MinimizeRun::Claim MinimizeRun::ClaimAt(const InnerPoint& p, int k) const {
  MinimizeRun::Claim now;
  now.X = x_;
  now.F = p.F;
  now.Iterations = ClampInt(innerTotal_ + k + 1);
  now.LastInnerFlag = innerFlag_;
  now.Message = InnerConverged(p) ? "Converged: feasibility and inner convergence achieved."
                : GradientSmall(p)
                    ? "Converged: feasibility achieved and projected gradient small."
                    : "Converged: feasibility and active-boundary stall criteria achieved.";
  now.ProjectedGradNorm = pg_;
  now.FeasibilityNorm = std::max(p.EqNorm, p.IneqNorm);
  now.ActiveInequalities = p.Active;
  now.LastStepSize = step_;
  return now;
}

// A point just inside the tolerance lies off the constraints by up to that
// much, and its value off the optimum by the multipliers times it: one more
// multiplier step, from a minimum already this close, costs a few inner
// steps and usually takes the violation down by the outer loop's rate.
bool MinimizeRun::ClaimFinal(const InnerPoint& p, int k) const {
  const bool tight = p.EqNorm <= o_.EpsEq / 100 && p.IneqNorm <= o_.EpsIneq / 100;
  return tight || k + 1 >= o_.MaxOuter;
}

// An inner run that ended far more violated than it began ran off where the
// penalty does not yet hold it: its point says nothing about the
// multipliers.
bool MinimizeRun::InnerRanOff(const InnerPoint& p) const {
  return mode_ == Mode::BoundsNative && rho_ < o_.RhoMax &&
         (p.EqInner > 10 * std::max(prevEq_, 1.0) || p.IneqInner > 10 * std::max(prevIneq_, 1.0));
}

// The inner run is made again from its start with a larger penalty.
void MinimizeRun::RestartWithLargerPenalty(const Vector& xStart) {
  x_ = xStart;
  rho_ = std::min(o_.RhoMax, rho_ * o_.RhoGrow);
  innerHessian_.clear();
  double eqNorm = 0, ineqNorm = 0;
  Evaluate(x_, h_, c_, lastF_, eqNorm, ineqNorm);
  lastFeas_ = std::max(eqNorm, ineqNorm);
  lastC_ = c_;
  haveLastC_ = true;
}

void MinimizeRun::StepMultipliers(const InnerPoint& p) {
  multipliersStepped_ = true;
  for (std::size_t i = 0; i < lambda_.size() && i < p.HInner.size(); ++i)
    lambda_[i] += rho_ * p.HInner[i];
  for (std::size_t j = 0; j < mu_.size() && j < p.CInner.size(); ++j) {
    mu_[j] = std::max(0.0, mu_[j] + rho_ * p.CInner[j]);
  }
  if (mode_ == Mode::BoundsNative && incumbent_.Present && p.Feasible &&
      p.F > incumbent_.F + tolF_ * std::max(std::fabs(incumbent_.F), 1.0)) {
    x_ = incumbent_.X;
  }
}

// The violation must fall by ImproveFactor, and fast enough to reach the
// tolerance within the outer iterations left: a penalty that lets it shrink
// by 0.79 a step never gets from 1 to 1e-8 in 30 steps.
void MinimizeRun::GrowPenaltyIfSlow(const InnerPoint& p, int k) {
  const int left = o_.MaxOuter - k - 1;
  auto tooSlow = [left](double now, double before, double tolerance) {
    return now > tolerance && now * std::pow(now / std::max(before, 1e-300), left) > tolerance;
  };
  if (!(p.EqInner <= o_.ImproveFactor * std::max(prevEq_, 1e-16) &&
        p.IneqInner <= o_.ImproveFactor * std::max(prevIneq_, 1e-16)) ||
      tooSlow(p.EqInner, prevEq_, o_.EpsEq) || tooSlow(p.IneqInner, prevIneq_, o_.EpsIneq)) {
    rho_ = std::min(o_.RhoMax, rho_ * o_.RhoGrow);
    // The new penalty reshapes the function along the constraints'
    // normals: curvature learnt under the old one would misjudge steps.
    innerHessian_.clear();
  }
  prevEq_ = p.EqInner;
  prevIneq_ = p.IneqInner;
}

void MinimizeRun::RestoreFarOffPoint(const InnerPoint& p) {
  if (mode_ == Mode::Transformed && o_.EnableFeasibilityRestore && innerFlag_ != 0 &&
      (p.EqNorm > 100 || p.IneqNorm > 100)) {
    z_ = OptConAL::FeasibilityRestore(static_cast<int>(n_), z_, *transform_, constraints_, o_,
                                      innerFlag_);
    x_ = transform_->Unpack(z_);
    rho_ = std::max(o_.Rho0, rho_);
  }
}

OptConAL::Result MinimizeRun::FinishAfterOuterIterations() {
  OptConAL::Result& r = result_;
  r.Iterations = ClampInt(innerTotal_ + std::max(o_.MaxOuter, 0));
  r.LastStepSize = step_;
  r.ActiveInequalities = haveLastC_ ? CountActiveIneq(lastC_) : 0;
  r.LastInnerFlag = innerFlag_;
  if (incumbent_.Present) {
    PolishFeasibleIncumbentInPlace();
    const double sqrtEps = std::sqrt(o_.InnerEps);
    const bool incumbentStationary = incumbent_.GradientMeasure <= StationaryTol(incumbent_.F);
    const bool legacyRetained =
        mode_ == Mode::Transformed && !std::isnan(step_) && step_ <= sqrtEps && incumbentStationary;
    const bool boundaryIncumbent = mode_ == Mode::BoundsNative && !lambda_.empty() &&
                                   Feasible(incumbent_.EqNorm, incumbent_.IneqNorm) &&
                                   !std::isnan(step_) && step_ <= sqrtEps && startFeasible_ &&
                                   incumbent_.F < f0_ - tolF_ * std::max(std::fabs(f0_), 1.0) &&
                                   incumbentStationary;
    r.Ok = legacyRetained || boundaryIncumbent || polished_;
    r.Message =
        legacyRetained
            ? "Stopped: max outer iterations (legacy transformed feasible point retained)."
        : boundaryIncumbent
            ? "Converged: feasible equality-boundary incumbent retained after outer iterations."
        : polished_ ? "Converged: feasible active-manifold tangent polish reached stationarity."
                    : "Stopped: max outer iterations. Feasible point retained, but optimality "
                      "was not established.";
    r.X = incumbent_.X;
    r.F = incumbent_.F;
    r.ProjectedGradNorm = incumbent_.GradientMeasure;
    r.FeasibilityNorm = std::max(incumbent_.EqNorm, incumbent_.IneqNorm);
  } else {
    r.Ok = false;
    r.Message = "Stopped: max outer iterations. No feasible point found; returning last iterate.";
    r.X = x_;
    r.F = lastF_;
    r.ProjectedGradNorm = pg_;
    r.FeasibilityNorm = lastFeas_;
  }
  return Finish(std::move(r));
}

}  // namespace

OptConAL::Options OptConAL::CreateOptions(OptConAL::Preset preset) {
  // The settings of each preset, in the order of the enumeration. One
  // tolerance serves both kinds of constraint.
  struct Row {
    double Feasibility, InnerEps, RhoGrow, ImproveFactor, RhoMax, FDRelStep, FDAbsMin;
    int Method, MaxOuter, MaxInner;
    bool EnableFeasibilityRestore;
  };
  static constexpr std::array<Row, OptimisationPresets::kCount> kRows = {{
      // feas,  inner, grow, improve, rhoMax, fdRel, fdAbs, method, outer, inner, restore
      {1e-6, 1e-6, 10, 0.5, 1e8, 1e-6, 1e-12, 2, 30, 1000, true},     // Default
      {1e-8, 1e-8, 5, 0.8, 1e8, 1e-8, 1e-12, 2, 30, 1000, true},      // LeastSquares
      {1e-10, 1e-9, 2, 0.9, 1e8, 1e-10, 1e-15, 2, 50, 2000, true},    // TightConstraints
      {1e-8, 1e-7, 15, 0.3, 1e10, 1e-7, 1e-12, 1, 50, 1500, true},    // FeasibilityFirst
      {5e-5, 1e-4, 3, 0.7, 1e6, 1e-4, 1e-8, 2, 20, 500, false},       // NoisyGradients
      {1e-9, 1e-9, 8, 0.6, 1e12, 1e-8, 1e-14, 2, 40, 2000, true},     // AggressiveSearch
      {1e-12, 1e-8, 1.5, 0.9, 1e4, 1e-6, 1e-12, 2, 15, 1500, false},  // BoundsOnly
  }};
  const auto index = static_cast<std::size_t>(preset);
  const Row& row = kRows[index < kRows.size() ? index : 0];
  Options o;
  o.Preset = preset;
  o.Trace = false;
  o.TraceDecimation = 10;
  o.TraceMaxPoints = 5000;
  o.EpsEq = o.EpsIneq = row.Feasibility;
  o.InnerEps = row.InnerEps;
  o.RhoGrow = row.RhoGrow;
  o.ImproveFactor = row.ImproveFactor;
  o.RhoMax = row.RhoMax;
  o.FDRelStep = row.FDRelStep;
  o.FDAbsMin = row.FDAbsMin;
  o.Method = row.Method;
  o.MaxOuter = row.MaxOuter;
  o.MaxInner = row.MaxInner;
  o.EnableFeasibilityRestore = row.EnableFeasibilityRestore;
  return o;
}

OptConAL::Result OptConAL::Minimize(const Objective& objective,
                                    const ConstraintEvaluator& constraints,
                                    const ExplicitValues& explicitValues, const Vector& x0,
                                    const Vector* lower, const Vector* upper,
                                    const Options* options, const Vector* scale,
                                    const LinearRows* linear) {
  const Options defaults;
  const Vector noLower(x0.size(), -kInfinity);
  const Vector noUpper(x0.size(), kInfinity);
  MinimizeRun run(objective, constraints, options != nullptr ? *options : defaults,
                  lower != nullptr ? *lower : noLower, upper != nullptr ? *upper : noUpper, linear);
  return run.Run(explicitValues, x0, scale);
}

OptConAL::Vector OptConAL::FeasibilityRestore(int n, const Vector& z,
                                              const VariableTransform& transform,
                                              const ConstraintEvaluator& constraints,
                                              const Options& options, int& innerFlag) {
  const Objective violation = [&](const Vector& at) {
    auto [h, c] = constraints(transform.Unpack(at));
    double sum = 0;
    for (double v : h) sum += v * v;
    for (double v : c) {
      const double positive = std::max(v, 0.0);
      sum += positive * positive;
    }
    return sum;
  };
  Vector point = z;
  int iterations = 0;
  double f = 0;
  MINIMIZ2(violation, options.Method, n, options.MaxInner, innerFlag, iterations, f,
           std::max(10 * options.InnerEps, 1e-5), point, nullptr, nullptr);
  return point;
}

}  // namespace varkolin
