#include "engines/optimisation/al/OptConAL.h"

#include <algorithm>
#include <cmath>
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
              const Vector& lower, const Vector& upper)
      : objective_(objective),
        constraints_(constraints),
        o_(options),
        lower_(lower),
        upper_(upper) {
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

  OptConAL::Result Claimed(Claim&& claim, const OptConAL::ExplicitValues& explicitValues) {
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
    return Finish(std::move(r), explicitValues);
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

  void Evaluate(const Vector& x, Vector& h, Vector& c, double& f, double& eqNorm,
                double& ineqNorm) {
    f = Obj(x);
    std::tie(h, c) = CountedConstraints(x);
    eqNorm = OptConAL::InfinityNorm(h);
    ineqNorm = OptConAL::PositivePartInfinityNorm(c);
  }

  void PushTracePoint(int active, double f, double feas, double step, double factor, double pg);
  void RestoreSmallEqualitiesInPlace(Vector& x);
  void RestoreViolatedInequalitiesInPlace(Vector& x);
  double NativeFeasibilityMerit(const Vector& x);
  void PolishFeasibleIncumbentInPlace();

  OptConAL::Result Finish(OptConAL::Result&& result,
                          const OptConAL::ExplicitValues& explicitValues) {
    if (explicitValues) result.ExplicitValues = explicitValues();
    return std::move(result);
  }

  const OptConAL::Objective& objective_;
  const OptConAL::ConstraintEvaluator& constraints_;
  const OptConAL::Options& o_;
  const Vector& lower_;
  const Vector& upper_;

  OptConAL::Result result_;
  Mode mode_ = Mode::Direct;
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

void MinimizeRun::RestoreSmallEqualitiesInPlace(Vector& x) {
  auto [h, c] = Constraints(x);
  const double norm = OptConAL::InfinityNorm(h);
  // Only a near miss is repaired: a large violation is the outer loop's work.
  if (!(norm > o_.EpsEq) || norm > std::sqrt(o_.EpsEq)) return;
  for (int sweep = 0; sweep < 4; ++sweep) {
    for (std::size_t i = 0; i < h.size(); ++i) {
      if (!(std::fabs(h[i]) > o_.EpsEq)) continue;
      std::size_t best = x.size();
      double bestDerivative = 0;
      for (std::size_t j = 0; j < x.size(); ++j) {
        const double delta = std::max(o_.FDAbsMin, o_.FDRelStep * std::max(std::fabs(x[j]), 1.0));
        const double up = std::min(upper_[j], x[j] + delta);
        const double dn = std::max(lower_[j], x[j] - delta);
        if (dn >= up) continue;
        Vector w = x;
        w[j] = up;
        const double hUp = Constraints(w).first.at(i);
        w[j] = dn;
        const double hDn = Constraints(w).first.at(i);
        const double d = (hUp - hDn) / (up - dn);
        if (std::fabs(d) > std::fabs(bestDerivative)) {
          bestDerivative = d;
          best = j;
        }
      }
      if (best == x.size() || std::fabs(bestDerivative) <= o_.FDAbsMin) continue;
      x[best] -= h[i] / bestDerivative;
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
      std::size_t best = x.size();
      double bestDerivative = 0;
      double bestWeight = 0;
      for (std::size_t j = 0; j < x.size(); ++j) {
        const double delta = std::max(o_.FDAbsMin, o_.FDRelStep * std::max(std::fabs(x[j]), 1.0));
        const double up = std::min(upper_[j], x[j] + delta);
        const double dn = std::max(lower_[j], x[j] - delta);
        if (up <= dn) continue;
        Vector w = x;
        w[j] = up;
        const double cUp = Constraints(w).second.at(i);
        w[j] = dn;
        const double cDn = Constraints(w).second.at(i);
        const double d = (cUp - cDn) / (up - dn);
        const double weight = std::fabs(s[j] * d);
        if (weight > bestWeight) {
          bestWeight = weight;
          bestDerivative = d;
          best = j;
        }
      }
      if (best == x.size() || std::fabs(bestDerivative) <= o_.FDAbsMin) continue;
      x[best] -= c[i] / bestDerivative;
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
            NativeBounds::FiniteDifferenceGradient(cl, y, lower_, upper_, o_.FDRelStep, o_.FDAbsMin)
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
  OptConAL::Result& r = result_;
  const std::size_t n = x0.size();
  bool bounded = false;
  for (std::size_t j = 0; j < n; ++j) {
    if (lower_.at(j) != -kInfinity || upper_.at(j) != kInfinity) bounded = true;
  }
  std::tie(h0_, c0_) = Constraints(x0);
  const bool hasConstraints = !h0_.empty() || !c0_.empty();
  mode_ = !hasConstraints && !bounded ? Mode::Direct
          : bounded && hasConstraints ? Mode::BoundsNative
                                      : Mode::Transformed;

  double pg = kNaN, step = kNaN, factor = kNaN;
  const OptConAL::Progress progress = [&](double, double gnorm, double snorm, double alpha) {
    pg = gnorm;
    step = snorm;
    factor = alpha;
  };
  const OptConAL::GradientCounted gradientCounted = [&r] { ++r.GradEvals; };

  if (mode_ == Mode::Direct) {
    Vector x = x0;
    int flag = 0, iterations = 0;
    double f = kNaN;
    const OptConAL::Objective obj = [this](const Vector& at) { return Obj(at); };
    OptConAL::MINIMIZ2(obj, o_.Method, static_cast<int>(n), o_.MaxInner, flag, iterations, f,
                       o_.InnerEps, x, progress, gradientCounted);
    r.Ok = flag == 0;
    r.X = std::move(x);
    r.F = f;
    r.Iterations = iterations;
    r.LastInnerFlag = flag;
    r.Message = flag == 0 ? "Unconstrained: direct MINIMIZ2."
                          : "Unconstrained: inner solver returned " + std::to_string(flag) + ".";
    r.ProjectedGradNorm = pg;
    r.LastStepSize = step;
    r.FeasibilityNorm = 0;
    r.ActiveInequalities = 0;
    PushTracePoint(0, f, 0, step, factor, pg);
    return Finish(std::move(r), explicitValues);
  }

  const OptConAL::VariableTransform transform =
      OptConAL::VariableTransform::Build(x0, lower_, upper_, scale);
  Vector z = transform.Pack(x0);
  Vector x;
  if (mode_ == Mode::BoundsNative) {
    x = x0;
    NativeBounds::ClampInPlace(x, lower_, upper_);
  } else {
    x = transform.Unpack(z);
  }

  auto [h, c] = Constraints(x);
  const double startEq = OptConAL::InfinityNorm(h);
  const double startIneq = OptConAL::PositivePartInfinityNorm(c);
  const bool startFeasible = Feasible(startEq, startIneq);
  const double f0 = startFeasible ? Obj(x) : kInfinity;
  lambda_.assign(h.size(), 0.0);
  mu_.assign(c.size(), 0.0);
  rho_ = o_.Rho0;
  if (startFeasible) {
    incumbent_ = Incumbent{x, f0, startEq, startIneq, kInfinity, true};
  }
  double prevEq = startEq;
  double prevIneq = startIneq;
  int innerFlag = 0;
  long long innerTotal = 0;
  double lastF = kInfinity;
  double lastFeas = std::max(startEq, startIneq);
  Vector lastC;
  bool haveLastC = false;
  const double tolF = std::max(10 * o_.InnerEps, 1e-12);

  const OptConAL::Objective lagrangian = [this](const Vector& at) {
    return AugmentedLagrangian(at);
  };
  const OptConAL::Objective transformedLagrangian = [this, &transform](const Vector& at) {
    return AugmentedLagrangian(transform.Unpack(at));
  };
  const OptConAL::Objective merit = [this](const Vector& at) { return NativeFeasibilityMerit(at); };
  auto clampInt = [](long long v) {
    return static_cast<int>(
        std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };

  // The step after an accepted point must resolve the multipliers' change,
  // which the inner test that accepted it is coarse enough to miss; from a
  // minimum this close, with its curvature known, a few steps do that.
  OptConAL::Options confirm = o_;
  confirm.InnerEps /= 100;
  confirm.MaxInner = std::min(o_.MaxInner, 5);
  for (int k = 0; k < o_.MaxOuter; ++k) {
    const Vector xStart = x;
    if (mode_ == Mode::BoundsNative) {
      const OptConAL::ProjectedMinimizeResult inner =
          OptConAL::MinimizeProjected(lagrangian, x, lower_, upper_, claim_ ? confirm : o_,
                                      &innerHessian_, !multipliersStepped_);
      x = inner.X;
      innerFlag = inner.Flag;
      innerTotal += inner.Iterations;
      r.GradEvals += inner.GradEvals;
      pg = inner.ProjectedGradNorm;
      step = inner.LastStepSize;
      factor = inner.LastAlpha;
    } else {
      int iterations = 0;
      double fz = 0;
      OptConAL::MINIMIZ2(transformedLagrangian, o_.Method, static_cast<int>(n), o_.MaxInner,
                         innerFlag, iterations, fz, o_.InnerEps, z, progress, gradientCounted);
      x = transform.Unpack(z);
      innerTotal += iterations;
    }

    // The point the inner minimiser returned: its violations, not those of a
    // repaired point, carry the first-order estimate of the multipliers.
    const Vector xInner = x;
    if (mode_ == Mode::BoundsNative && !lambda_.empty()) RestoreSmallEqualitiesInPlace(x);
    double f = 0, eqNorm = 0, ineqNorm = 0;
    Evaluate(x, h, c, f, eqNorm, ineqNorm);

    // The inner minimiser's gradient measure describes the point it returned;
    // once a restoration has moved that point it proves nothing about it.
    double pgAtX = pg;
    if (mode_ == Mode::BoundsNative && o_.EnableFeasibilityRestore && !startFeasible &&
        innerFlag != 0 && (eqNorm > o_.EpsEq || ineqNorm > o_.EpsIneq)) {
      RestoreViolatedInequalitiesInPlace(x);
      Evaluate(x, h, c, f, eqNorm, ineqNorm);
      const double merit0 = NativeFeasibilityMerit(x);
      const OptConAL::ProjectedMinimizeResult repair =
          OptConAL::MinimizeProjected(merit, x, lower_, upper_, o_);
      if (repair.F < merit0) {
        x = repair.X;
        Evaluate(x, h, c, f, eqNorm, ineqNorm);
      }
    }
    const bool repaired = x != xInner;
    if (repaired) pgAtX = kNaN;
    Vector hInner = h, cInner = c;
    double eqInner = eqNorm, ineqInner = ineqNorm;
    if (repaired) {
      std::tie(hInner, cInner) = CountedConstraints(xInner);
      eqInner = OptConAL::InfinityNorm(hInner);
      ineqInner = OptConAL::PositivePartInfinityNorm(cInner);
    }

    const bool feasible = Feasible(eqNorm, ineqNorm);
    if (feasible && (!incumbent_.Present || f < incumbent_.F - 1e-15)) {
      incumbent_ = Incumbent{x, f, eqNorm, ineqNorm, pgAtX, true};
    }

    const int active = CountActiveIneq(c);
    PushTracePoint(active, f, std::max(eqNorm, ineqNorm), step, factor, std::isnan(pg) ? 0 : pg);

    // A repair moved the point off the inner minimum: nothing proves it
    // stationary.
    const bool innerConverged = innerFlag == 0 && !repaired;
    const bool pgSmall = !std::isnan(pgAtX) && pgAtX <= 5 * o_.InnerEps * Size(f);
    const bool objectiveOk = !startFeasible || f <= f0 + tolF * std::max(std::fabs(f0), 1.0);
    const bool stall = innerFlag == 2 && active >= 1 && !std::isnan(step) &&
                       step <= std::sqrt(o_.InnerEps) && !std::isnan(pgAtX) &&
                       pgAtX <= StationaryTol(f);
    // The inner minimum is the problem's only once the multipliers have
    // settled: an inequality with slack still carrying a multiplier bends
    // the point away from where the objective alone would go. The inner
    // minimum is stationary with the updated multipliers, so those are the
    // ones to hold to this: each inequality is either at its boundary or
    // has all but lost its multiplier.
    bool settled = true;
    for (std::size_t j = 0; j < mu_.size() && j < c.size(); ++j) {
      const double multiplier = std::max(0.0, mu_[j] + rho_ * c[j]);
      settled = settled && (-c[j] <= o_.EpsIneq || multiplier <= o_.EpsIneq * Size(f));
    }
    if (feasible && objectiveOk && settled && (innerConverged || pgSmall || stall)) {
      Claim now;
      now.X = x;
      now.F = f;
      now.Iterations = clampInt(innerTotal + k + 1);
      now.LastInnerFlag = innerFlag;
      now.Message = innerConverged ? "Converged: feasibility and inner convergence achieved."
                    : pgSmall
                        ? "Converged: feasibility achieved and projected gradient small."
                        : "Converged: feasibility and active-boundary stall criteria achieved.";
      now.ProjectedGradNorm = pg;
      now.FeasibilityNorm = std::max(eqNorm, ineqNorm);
      now.ActiveInequalities = active;
      now.LastStepSize = step;
      // A point just inside the tolerance lies off the constraints by up to
      // that much, and its value off the optimum by the multipliers times
      // it: one more multiplier step, from a minimum already this close,
      // costs a few inner steps and usually takes the violation down by
      // the outer loop's rate.
      const bool tight = eqNorm <= o_.EpsEq / 100 && ineqNorm <= o_.EpsIneq / 100;
      if (claim_ || tight || k + 1 >= o_.MaxOuter) return Claimed(std::move(now), explicitValues);
      claim_ = std::move(now);
    } else if (claim_) {
      return Claimed(std::move(*claim_), explicitValues);
    }

    // An inner run that ended far more violated than it began ran off where
    // the penalty does not yet hold it: its point says nothing about the
    // multipliers. It is run again from its start with a larger penalty.
    if (mode_ == Mode::BoundsNative && rho_ < o_.RhoMax &&
        (eqInner > 10 * std::max(prevEq, 1.0) || ineqInner > 10 * std::max(prevIneq, 1.0))) {
      x = xStart;
      rho_ = std::min(o_.RhoMax, rho_ * o_.RhoGrow);
      innerHessian_.clear();
      Evaluate(x, h, c, lastF, eqNorm, ineqNorm);
      lastFeas = std::max(eqNorm, ineqNorm);
      lastC = c;
      haveLastC = true;
      continue;
    }

    multipliersStepped_ = true;
    for (std::size_t i = 0; i < lambda_.size() && i < hInner.size(); ++i)
      lambda_[i] += rho_ * hInner[i];
    for (std::size_t j = 0; j < mu_.size() && j < cInner.size(); ++j) {
      mu_[j] = std::max(0.0, mu_[j] + rho_ * cInner[j]);
    }

    if (mode_ == Mode::BoundsNative && incumbent_.Present && feasible &&
        f > incumbent_.F + tolF * std::max(std::fabs(incumbent_.F), 1.0)) {
      x = incumbent_.X;
    }

    // The violation must fall by ImproveFactor, and fast enough to reach the
    // tolerance within the outer iterations left: a penalty that lets it
    // shrink by 0.79 a step never gets from 1 to 1e-8 in 30 steps.
    const int left = o_.MaxOuter - k - 1;
    auto tooSlow = [left](double now, double before, double tolerance) {
      return now > tolerance && now * std::pow(now / std::max(before, 1e-300), left) > tolerance;
    };
    if (!(eqInner <= o_.ImproveFactor * std::max(prevEq, 1e-16) &&
          ineqInner <= o_.ImproveFactor * std::max(prevIneq, 1e-16)) ||
        tooSlow(eqInner, prevEq, o_.EpsEq) || tooSlow(ineqInner, prevIneq, o_.EpsIneq)) {
      rho_ = std::min(o_.RhoMax, rho_ * o_.RhoGrow);
      // The new penalty reshapes the function along the constraints'
      // normals: curvature learnt under the old one would misjudge steps.
      innerHessian_.clear();
    }
    prevEq = eqInner;
    prevIneq = ineqInner;

    if (mode_ == Mode::Transformed && o_.EnableFeasibilityRestore && innerFlag != 0 &&
        (eqNorm > 100 || ineqNorm > 100)) {
      z = OptConAL::FeasibilityRestore(static_cast<int>(n), z, transform, constraints_, o_,
                                       innerFlag);
      x = transform.Unpack(z);
      rho_ = std::max(o_.Rho0, rho_);
    }

    lastF = f;
    lastFeas = std::max(eqNorm, ineqNorm);
    lastC = c;
    haveLastC = true;
  }

  r.Iterations = clampInt(innerTotal + std::max(o_.MaxOuter, 0));
  r.LastStepSize = step;
  r.ActiveInequalities = haveLastC ? CountActiveIneq(lastC) : 0;
  r.LastInnerFlag = innerFlag;
  if (incumbent_.Present) {
    PolishFeasibleIncumbentInPlace();
    const double sqrtEps = std::sqrt(o_.InnerEps);
    const bool incumbentStationary = incumbent_.GradientMeasure <= StationaryTol(incumbent_.F);
    const bool legacyRetained =
        mode_ == Mode::Transformed && !std::isnan(step) && step <= sqrtEps && incumbentStationary;
    const bool boundaryIncumbent = mode_ == Mode::BoundsNative && !lambda_.empty() &&
                                   Feasible(incumbent_.EqNorm, incumbent_.IneqNorm) &&
                                   !std::isnan(step) && step <= sqrtEps && startFeasible &&
                                   incumbent_.F < f0 - tolF * std::max(std::fabs(f0), 1.0) &&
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
    r.X = x;
    r.F = lastF;
    r.ProjectedGradNorm = pg;
    r.FeasibilityNorm = lastFeas;
  }
  return Finish(std::move(r), explicitValues);
}

}  // namespace

OptConAL::Options OptConAL::CreateOptions(OptConAL::Preset preset) {
  Options o;
  o.Preset = preset;
  o.Trace = false;
  o.TraceDecimation = 10;
  o.TraceMaxPoints = 5000;
  auto tolerances = [&o](double feasibility, double inner, double rhoGrow, double improve) {
    o.EpsEq = feasibility;
    o.EpsIneq = feasibility;
    o.InnerEps = inner;
    o.RhoGrow = rhoGrow;
    o.ImproveFactor = improve;
  };
  switch (preset) {
    case OptConAL::Preset::Default:
      tolerances(1e-6, 1e-6, 10, 0.5);
      break;
    case OptConAL::Preset::LeastSquares:
      tolerances(1e-8, 1e-8, 5, 0.8);
      o.FDRelStep = 1e-8;
      o.EnableFeasibilityRestore = true;
      break;
    case OptConAL::Preset::TightConstraints:
      tolerances(1e-10, 1e-9, 2, 0.9);
      o.FDRelStep = 1e-10;
      o.FDAbsMin = 1e-15;
      o.EnableFeasibilityRestore = true;
      o.MaxOuter = 50;
      o.MaxInner = 2000;
      break;
    case OptConAL::Preset::FeasibilityFirst:
      tolerances(1e-8, 1e-7, 15, 0.3);
      o.RhoMax = 1e10;
      o.EnableFeasibilityRestore = true;
      o.Method = 1;
      o.MaxOuter = 50;
      o.MaxInner = 1500;
      o.FDRelStep = 1e-7;
      break;
    case OptConAL::Preset::NoisyGradients:
      tolerances(5e-5, 1e-4, 3, 0.7);
      o.RhoMax = 1e6;
      o.EnableFeasibilityRestore = false;
      o.Method = 2;
      o.MaxOuter = 20;
      o.MaxInner = 500;
      o.FDRelStep = 1e-4;
      o.FDAbsMin = 1e-8;
      break;
    case OptConAL::Preset::AggressiveSearch:
      tolerances(1e-9, 1e-9, 8, 0.6);
      o.RhoMax = 1e12;
      o.EnableFeasibilityRestore = true;
      o.Method = 2;
      o.MaxOuter = 40;
      o.MaxInner = 2000;
      o.FDRelStep = 1e-8;
      o.FDAbsMin = 1e-14;
      break;
    case OptConAL::Preset::BoundsOnly:
      tolerances(1e-12, 1e-8, 1.5, 0.9);
      o.RhoMax = 1e4;
      o.EnableFeasibilityRestore = false;
      o.Method = 2;
      o.MaxOuter = 15;
      o.MaxInner = 1500;
      o.FDRelStep = 1e-6;
      break;
  }
  return o;
}

OptConAL::Result OptConAL::Minimize(const Objective& objective,
                                    const ConstraintEvaluator& constraints,
                                    const ExplicitValues& explicitValues, const Vector& x0,
                                    const Vector* lower, const Vector* upper,
                                    const Options* options, const Vector* scale) {
  const Options defaults;
  const Vector noLower(x0.size(), -kInfinity);
  const Vector noUpper(x0.size(), kInfinity);
  MinimizeRun run(objective, constraints, options != nullptr ? *options : defaults,
                  lower != nullptr ? *lower : noLower, upper != nullptr ? *upper : noUpper);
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
