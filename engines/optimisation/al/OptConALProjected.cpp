#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/kernels/DenseVector.h"
#include "engines/optimisation/al/OptConAL.h"
#include "engines/optimisation/common/NativeBounds.h"

namespace varkolin {
namespace {

using Vector = OptConAL::Vector;
using Matrix = std::vector<Vector>;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Backtracking along d from x: halves t from 1, at most 40 trials, never
// below 1e-12; trials that do not move x are skipped. Armijo test on the
// scaled gradient. Returns whether a trial was accepted; then xNew, fNew,
// t and the step hold it.
template <class Evaluate>
bool Backtrack(const Evaluate& evaluate, const Vector& x, double f, const Vector& d,
               const Vector& gScaled, const Vector& scale, const Vector& lower, const Vector& upper,
               double minStep, Vector& xNew, double& fNew, double& t, Vector& step) {
  t = 1;
  for (int trial = 0; trial < 40 && t >= 1e-12; ++trial, t /= 2) {
    xNew = NativeBounds::AddClamped(x, d, lower, upper, t);
    step = OptConAL::SubtractVectors(xNew, x);
    if (OptConAL::Norm2(step) > minStep) {
      fNew = evaluate(xNew);
      const Vector scaledStep = OptConAL::DivideVectors(step, scale);
      if (fNew <= f + 1e-4 * OptConAL::DotProduct(gScaled, scaledStep)) return true;
    }
  }
  return false;
}

// Updates H with the scaled step and the change of the scaled gradient, or
// resets it when the pair carries no positive curvature. Answers whether H
// now holds curvature.
bool UpdateOrReset(Matrix& h, const Vector& scaledStep, const Vector& y) {
  const double sy = OptConAL::DotProduct(scaledStep, y);
  if (sy > 1e-12 * std::max(1.0, OptConAL::Norm2(scaledStep) * OptConAL::Norm2(y))) {
    OptConAL::UpdateInverseHessian(h, scaledStep, y, sy);
    return true;
  }
  h = OptConAL::IdentityMatrix(static_cast<int>(scaledStep.size()));
  return false;
}

// The projected gradient, and which variables it holds: those at a bound
// whose gradient pushes out of the box.
Vector ProjectAndMarkBinding(const Vector& g, const Vector& x, const Vector& lower,
                             const Vector& upper, double tol, std::vector<bool>& binding) {
  Vector projected = NativeBounds::ProjectGradient(g, x, lower, upper, tol);
  binding.assign(g.size(), false);
  for (std::size_t j = 0; j < g.size(); ++j) binding[j] = projected[j] != g[j];
  return projected;
}

// A held variable stays on its bound for this step. The sufficient-decrease
// test sees only the projected gradient, so a quasi-Newton direction that
// moved a held variable inward (where its true gradient raises f) would be
// judged downhill while going uphill, and every trial would fail.
void HoldBindingInPlace(Vector& d, const std::vector<bool>& binding) {
  for (std::size_t j = 0; j < d.size() && j < binding.size(); ++j) {
    if (binding[j]) d[j] = 0;
  }
}

// The iteration works on x/s, so its inverse Hessian is S^-1 H S^-1 of the
// unscaled one H (S = diag(s)); toUnscaled goes the other way.
Matrix ScaledInverseHessian(const Matrix& h, const Vector& s, bool toUnscaled) {
  Matrix out = h;
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t j = 0; j < out[i].size(); ++j) {
      out[i][j] = toUnscaled ? h[i][j] * s[i] * s[j] : h[i][j] / (s[i] * s[j]);
    }
  }
  return out;
}

// Projected BFGS on a scalar objective in the box alone, in the native
// variables scaled by their size and the box's width: the run holds the
// point, its projected gradient and the inverse Hessian, and Run() reads
// as the method.
class BoundsOnlyRun {
 public:
  BoundsOnlyRun(const OptConAL::Objective& objective, const OptConAL::Options& options,
                const Vector& lower, const Vector& upper, bool useNativeScale,
                bool acceptStationaryFloor)
      : objective_(objective),
        o_(options),
        lower_(lower),
        upper_(upper),
        tol_(options.FDAbsMin),
        useNativeScale_(useNativeScale),
        acceptStationaryFloor_(acceptStationaryFloor) {}
  BoundsOnlyRun(const BoundsOnlyRun&) = delete;
  BoundsOnlyRun& operator=(const BoundsOnlyRun&) = delete;

  OptConAL::Result Run(const Vector& x0, const OptConAL::ExplicitValues& explicitValues) {
    Start(x0);
    for (int i = 0; i < o_.MaxInner; ++i) {
      if (AL::Norm2(gs_) <= o_.InnerEps) {
        return Finish(true, "Bounds-only scalar: projected-gradient tolerance met.", i,
                      explicitValues);
      }
      const Vector d = DescentDirection();
      if (AL::Norm2(d) <= tol_) {
        return Finish(true, "Bounds-only scalar: projected direction is numerically zero.", i,
                      explicitValues);
      }
      if (!StepAlong(d)) {
        if (AtStationaryFloor()) {
          return Finish(true,
                        "Bounds-only scalar: projected line search reached a numerical "
                        "stationary floor.",
                        i + 1, explicitValues);
        }
        return Finish(false, "Bounds-only scalar: projected line search failed.", i + 1,
                      explicitValues);
      }
    }
    return Finish(false, "Bounds-only scalar: projected BFGS reached MaxInner.", o_.MaxInner,
                  explicitValues);
  }

 private:
  using AL = OptConAL;

  void Start(const Vector& x0) {
    x_ = x0;
    NativeBounds::ClampInPlace(x_, lower_, upper_);
    scale_ = useNativeScale_ ? AL::BuildNativeScale(x_, lower_, upper_) : Vector(x_.size(), 1.0);
    h_ = AL::IdentityMatrix(static_cast<int>(x_.size()));
    gs_ = ProjectedGradient(x_, f_);
    Record();
  }

  // A point the model cannot evaluate is simply worse than any other; only
  // a stop request gets through.
  double Safe(const Vector& at) const {
    double value;
    try {
      value = objective_(at);
    } catch (const AL::SolveAborted&) {
      throw;
    } catch (...) {
      return kInfinity;
    }
    return std::isfinite(value) ? value : kInfinity;
  }

  // The scaled projected gradient at `at`, with f there into value; marks
  // the variables the projection holds.
  Vector ProjectedGradient(const Vector& at, double& value) {
    NativeBounds::GradientResult g = NativeBounds::FiniteDifferenceGradient(
        [this](const Vector& p) { return Safe(p); }, at, lower_, upper_, o_.FDRelStep, o_.FDAbsMin);
    value = g.F0;
    result_.FuncEvals += g.Evaluations;
    ++result_.GradEvals;
    return AL::MultiplyVectors(
        ProjectAndMarkBinding(g.Gradient, at, lower_, upper_, tol_, binding_), scale_);
  }

  // The quasi-Newton direction, or steepest descent where that one does
  // not lead downhill.
  Vector DescentDirection() const {
    Vector d = InBox(AL::NegateVector(AL::MatrixVector(h_, gs_)));
    if (AL::DotProduct(gs_, AL::DivideVectors(d, scale_)) >= -1e-14) {
      d = InBox(AL::NegateVector(gs_));
    }
    return d;
  }

  // A scaled direction as the box lets it go: unscaled, without the
  // components the box stops or the projection holds.
  Vector InBox(Vector v) const {
    if (useNativeScale_) AL::NormalizeMaxAbsInPlace(v);
    Vector d = AL::MultiplyVectors(v, scale_);
    NativeBounds::MaskDirectionInPlace(d, x_, lower_, upper_, tol_);
    HoldBindingInPlace(d, binding_);
    return d;
  }

  // Backtracks along d; a step found moves the point, takes the gradient
  // there and teaches the inverse Hessian the step. False when no trial
  // was accepted, leaving the run where it was.
  bool StepAlong(const Vector& d) {
    Vector xNew, step;
    double fNew = 0, t = 0;
    const auto counted = [&](const Vector& at) {
      ++result_.FuncEvals;
      return Safe(at);
    };
    if (!Backtrack(counted, x_, f_, d, gs_, scale_, lower_, upper_, tol_, xNew, fNew, t, step)) {
      return false;
    }
    double fAt = 0;
    Vector gsNew = ProjectedGradient(xNew, fAt);
    UpdateOrReset(h_, AL::DivideVectors(step, scale_), AL::SubtractVectors(gsNew, gs_));
    x_ = std::move(xNew);
    f_ = fAt;
    gs_ = std::move(gsNew);
    stepLength_ = AL::Norm2(step);
    stepFactor_ = t;
    lastAccepted_ = stepLength_;
    Record();
    return true;
  }

  // A line search that fails right after a very short step taken (not the
  // first) stands on a floor the differences cannot see below.
  bool AtStationaryFloor() const { return acceptStationaryFloor_ && lastAccepted_ <= 1e-6; }

  void Record() {
    if (!o_.Trace || static_cast<long long>(result_.TraceF.size()) >= o_.TraceMaxPoints) return;
    result_.TraceF.push_back(f_);
    result_.TracePg.push_back(AL::Norm2(gs_));
    result_.TraceStep.push_back(stepLength_);
    result_.TraceAlpha.push_back(stepFactor_);
  }

  OptConAL::Result Finish(bool ok, const char* message, int iterations,
                          const OptConAL::ExplicitValues& explicitValues) {
    OptConAL::Result& r = result_;
    r.Ok = ok;
    r.F = f_;
    r.X = x_;
    r.Iterations = iterations;
    r.LastInnerFlag = ok ? 0 : 2;
    r.Message = message;
    r.ConstraintEvals = 0;
    if (explicitValues) r.ExplicitValues = explicitValues();
    if (o_.Trace) {
      r.HasTrace = true;
      r.TraceFeas.assign(r.TraceF.size(), 0.0);
      r.TraceActiveIneq.assign(r.TraceF.size(), 0);
    }
    r.ProjectedGradNorm = AL::Norm2(gs_);
    r.FeasibilityNorm = 0;
    r.ActiveInequalities = 0;
    r.LastStepSize = stepLength_;
    return std::move(r);
  }

  const OptConAL::Objective& objective_;
  const OptConAL::Options& o_;
  const Vector& lower_;
  const Vector& upper_;
  const double tol_;
  const bool useNativeScale_;
  const bool acceptStationaryFloor_;
  OptConAL::Result result_;
  Vector x_;
  Vector scale_;
  Matrix h_;
  double f_ = 0;
  Vector gs_;
  std::vector<bool> binding_;
  double stepLength_ = 0;  // of the last step taken, and its factor t
  double stepFactor_ = 0;
  // Only a step actually taken makes a short last step a stationary floor.
  double lastAccepted_ = kInfinity;
};

}  // namespace

OptConAL::ProjectedMinimizeResult OptConAL::MinimizeProjected(
    const Objective& objective, const Vector& x0, const Vector& lower, const Vector& upper,
    const Options& options, InverseHessian* warmStart, bool limitGradientSteps,
    const Gradient* gradient) {
  ProjectedMinimizeResult result;
  Vector x = x0;
  NativeBounds::ClampInPlace(x, lower, upper);
  const int n = static_cast<int>(x.size());
  const Vector s = BuildNativeScale(x, lower, upper);
  Matrix h = warmStart != nullptr && warmStart->size() == x.size()
                 ? ScaledInverseHessian(*warmStart, s, false)
                 : IdentityMatrix(n);
  const double tol = options.FDAbsMin;
  bool curvature = warmStart != nullptr && warmStart->size() == x.size();

  double f = 0;
  std::vector<bool> binding;
  auto scaledProjectedGradient = [&](const Vector& at, double& value) {
    Vector g;
    if (gradient != nullptr) {
      g = (*gradient)(at, value);
    } else {
      NativeBounds::GradientResult d = NativeBounds::FiniteDifferenceGradient(
          objective, at, lower, upper, options.FDRelStep, options.FDAbsMin);
      value = d.F0;
      g = std::move(d.Gradient);
    }
    ++result.GradEvals;
    return MultiplyVectors(ProjectAndMarkBinding(g, at, lower, upper, tol, binding), s);
  };
  Vector gs = scaledProjectedGradient(x, f);

  auto finish = [&](int flag, int iterations) {
    if (warmStart != nullptr) *warmStart = ScaledInverseHessian(h, s, true);
    result.X = x;
    result.F = f;
    result.ProjectedGradNorm = Norm2(gs);
    result.Iterations = iterations;
    result.Flag = flag;
    return result;
  };

  for (int i = 0; i < options.MaxInner; ++i) {
    // Relative to the function's size: differences of a large f cannot
    // resolve an absolute gradient of InnerEps, and the line search would
    // fail chasing it.
    const double size = std::isfinite(f) ? std::max(1.0, std::fabs(f)) : 1.0;
    if (Norm2(gs) <= options.InnerEps * size) return finish(0, i);
    // A gradient step knows the way, not the distance: taken whole it is
    // as long as the gradient is large, which on a steep function is far
    // past the nearest valley, and the backtracking then accepts the first
    // lower point it lands on, in whatever basin. Limited, it moves no
    // variable by more than its scale.
    auto gradientStep = [&] {
      Vector v = NegateVector(gs);
      if (limitGradientSteps) NormalizeMaxAbsInPlace(v);
      return MultiplyVectors(v, s);
    };
    Vector d = curvature || !limitGradientSteps
                   ? MultiplyVectors(NegateVector(MatrixVector(h, gs)), s)
                   : gradientStep();
    NativeBounds::MaskDirectionInPlace(d, x, lower, upper, tol);
    HoldBindingInPlace(d, binding);
    if (DotProduct(gs, DivideVectors(d, s)) >= -1e-14) {
      d = gradientStep();
      NativeBounds::MaskDirectionInPlace(d, x, lower, upper, tol);
    }
    if (Norm2(d) <= tol) return finish(0, i);

    Vector xNew, step;
    double fNew = 0, t = 0;
    if (!Backtrack(objective, x, f, d, gs, s, lower, upper, tol, xNew, fNew, t, step)) {
      return finish(2, i + 1);
    }
    double fAt = 0;
    Vector gsNew = scaledProjectedGradient(xNew, fAt);
    curvature = UpdateOrReset(h, DivideVectors(step, s), SubtractVectors(gsNew, gs));
    x = std::move(xNew);
    f = fAt;
    gs = std::move(gsNew);
    result.LastStepSize = Norm2(step);
    result.LastAlpha = t;
  }
  return finish(1, options.MaxInner);
}

OptConAL::Result OptConAL::MinimizeBoundsOnlyScalar(const Objective& objective,
                                                    const ExplicitValues& explicitValues,
                                                    const Vector& x0, const Vector* lower,
                                                    const Vector* upper, const Options* options,
                                                    bool useNativeScale,
                                                    bool acceptStationaryFloor) {
  const Options defaults;
  const Options& o = options != nullptr ? *options : defaults;
  std::string error;
  if (!NativeBounds::TryValidate(lower, upper, static_cast<int>(x0.size()), error)) {
    Result result;
    result.Ok = false;
    result.X = x0;
    result.F = std::numeric_limits<double>::quiet_NaN();
    result.Message = error;
    result.LastInnerFlag = 3;
    return result;
  }
  BoundsOnlyRun run(objective, o, *lower, *upper, useNativeScale, acceptStationaryFloor);
  return run.Run(x0, explicitValues);
}

OptConAL::VariableTransform OptConAL::VariableTransform::Build(const Vector& x0,
                                                               const Vector& lower,
                                                               const Vector& upper,
                                                               const Vector* scale) {
  VariableTransform t;
  t.Scale = scale != nullptr && scale->size() == x0.size() ? *scale : AutoScale(x0);
  for (double& s : t.Scale) {
    if (s < 1e-12) s = 1e-12;
  }
  t.Lower = lower;
  t.Upper = upper;
  return t;
}

OptConAL::Vector OptConAL::VariableTransform::AutoScale(const Vector& x0) {
  Vector s(x0.size());
  for (std::size_t j = 0; j < x0.size(); ++j) s[j] = std::max(std::fabs(x0[j]), 1.0);
  return s;
}

namespace {

// A bound counts only when it is a number.
bool Present(const Vector& bounds, std::size_t j) {
  return j < bounds.size() && std::isfinite(bounds[j]);
}

}  // namespace

OptConAL::Vector OptConAL::VariableTransform::Pack(const Vector& x) const {
  Vector z(x.size());
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double sc = j < Scale.size() ? Scale[j] : 1.0;
    const double u = x[j] / sc;
    const bool hasLo = Present(Lower, j);
    const bool hasHi = Present(Upper, j);
    const double l = hasLo ? Lower[j] / sc : 0;
    const double h = hasHi ? Upper[j] / sc : 0;
    if (hasLo && hasHi) {
      // Clipped so that a point on a bound packs to a finite logit.
      const double t = std::clamp((u - l) / std::max(h - l, 1e-16), 1e-12, 0.999999999999);
      z[j] = std::log(t / (1 - t));
    } else if (hasLo) {
      z[j] = std::sqrt(std::max(u - l, 0.0));
    } else if (hasHi) {
      z[j] = std::sqrt(std::max(h - u, 0.0));
    } else {
      z[j] = u;
    }
  }
  return z;
}

OptConAL::Vector OptConAL::VariableTransform::Unpack(const Vector& z) const {
  Vector x(z.size());
  for (std::size_t j = 0; j < z.size(); ++j) {
    const double sc = j < Scale.size() ? Scale[j] : 1.0;
    const bool hasLo = Present(Lower, j);
    const bool hasHi = Present(Upper, j);
    const double l = hasLo ? Lower[j] / sc : 0;
    const double h = hasHi ? Upper[j] / sc : 0;
    if (hasLo && hasHi) {
      x[j] = sc * (l + (h - l) / (1 + std::exp(-z[j])));
    } else if (hasLo) {
      x[j] = sc * (z[j] * z[j] + l);
    } else if (hasHi) {
      x[j] = sc * (h - z[j] * z[j]);
    } else {
      x[j] = sc * z[j];
    }
  }
  return x;
}

OptConAL::Vector OptConAL::BuildNativeScale(const Vector& x, const Vector& lower,
                                            const Vector& upper) {
  Vector s(x.size());
  for (std::size_t j = 0; j < x.size(); ++j) {
    s[j] = std::max(std::fabs(x[j]), 1.0);
    if (j < lower.size() && j < upper.size()) {
      const double width = upper[j] - lower[j];
      if (std::isfinite(width) && width > 0) s[j] = std::min(s[j], width);
    }
  }
  return s;
}

double OptConAL::InfinityNorm(const Vector& v) {
  double m = 0;
  for (double e : v) {
    const double a = std::fabs(e);
    // A NaN entry makes the norm NaN, so no violation test can pass on it.
    if (std::isnan(a)) return a;
    m = std::max(m, a);
  }
  return m;
}

double OptConAL::PositivePartInfinityNorm(const Vector& v) {
  double m = 0;
  for (double e : v) {
    if (std::isnan(e)) return e;
    m = std::max(m, e);
  }
  return m;
}

OptConAL::Vector OptConAL::ScaleVector(const Vector& a, const Vector& b) {
  return MultiplyVectors(a, b);
}

OptConAL::Vector OptConAL::MultiplyVectors(const Vector& a, const Vector& b) {
  Vector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] * b.at(i);
  return r;
}

OptConAL::Vector OptConAL::DivideVector(const Vector& a, const Vector& b) {
  return DivideVectors(a, b);
}

OptConAL::Vector OptConAL::DivideVectors(const Vector& a, const Vector& b) {
  Vector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] / b.at(i);
  return r;
}

OptConAL::Vector OptConAL::NegateVector(const Vector& a) {
  Vector r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = -a[i];
  return r;
}

OptConAL::Vector OptConAL::SubtractVectors(const Vector& a, const Vector& b) {
  DenseVector::RequireAsLong(b, a);
  return DenseVector::Subtract(a, b);
}

double OptConAL::DotProduct(const Vector& a, const Vector& b) {
  DenseVector::RequireAsLong(b, a);
  return DenseVector::Dot(a, b);
}

double OptConAL::Norm2(const Vector& a) {
  return DenseVector::Norm2(a);
}

void OptConAL::NormalizeMaxAbsInPlace(Vector& a) {
  double m = 0;
  for (double e : a) m = std::max(m, std::fabs(e));
  if (m > 1) {
    for (double& e : a) e /= m;
  }
}

std::vector<OptConAL::Vector> OptConAL::IdentityMatrix(int k) {
  return DenseVector::Identity(k);
}

OptConAL::Vector OptConAL::MatrixVector(const std::vector<Vector>& m, const Vector& v) {
  for (const Vector& row : m) DenseVector::RequireAsLong(v, row);
  return DenseVector::MatVec(m, v);
}

void OptConAL::UpdateInverseHessian(std::vector<Vector>& h, const Vector& s, const Vector& y,
                                    double sy) {
  const Vector u = MatrixVector(h, y);
  const double yhy = DotProduct(y, u);
  const double factor = 1 + yhy / sy;
  for (std::size_t i = 0; i < h.size(); ++i) {
    for (std::size_t j = 0; j < h[i].size(); ++j) {
      h[i][j] += factor * s[i] * s[j] / sy - (u[j] * s[i] + u[i] * s[j]) / sy;
    }
  }
}

}  // namespace varkolin
