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

}  // namespace

OptConAL::ProjectedMinimizeResult OptConAL::MinimizeProjected(
    const Objective& objective, const Vector& x0, const Vector& lower, const Vector& upper,
    const Options& options, InverseHessian* warmStart, bool limitGradientSteps) {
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
    NativeBounds::GradientResult g = NativeBounds::FiniteDifferenceGradient(
        objective, at, lower, upper, options.FDRelStep, options.FDAbsMin);
    value = g.F0;
    ++result.GradEvals;
    return MultiplyVectors(ProjectAndMarkBinding(g.Gradient, at, lower, upper, tol, binding), s);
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
  Result result;
  const int n = static_cast<int>(x0.size());
  std::string error;
  if (!NativeBounds::TryValidate(lower, upper, n, error)) {
    result.Ok = false;
    result.X = x0;
    result.F = std::numeric_limits<double>::quiet_NaN();
    result.Message = error;
    result.LastInnerFlag = 3;
    return result;
  }
  const Vector& lo = *lower;
  const Vector& hi = *upper;
  Vector x = x0;
  NativeBounds::ClampInPlace(x, lo, hi);
  const Vector scale = useNativeScale ? BuildNativeScale(x, lo, hi) : Vector(x.size(), 1.0);
  Matrix h = IdentityMatrix(n);
  const double tol = o.FDAbsMin;

  // A point the model cannot evaluate is simply worse than any other; only
  // a stop request gets through.
  const Objective safe = [&](const Vector& at) {
    double value;
    try {
      value = objective(at);
    } catch (const SolveAborted&) {
      throw;
    } catch (...) {
      return kInfinity;
    }
    return std::isfinite(value) ? value : kInfinity;
  };

  double f = 0;
  std::vector<bool> binding;
  auto projectedGradient = [&](const Vector& at, double& value) {
    NativeBounds::GradientResult g =
        NativeBounds::FiniteDifferenceGradient(safe, at, lo, hi, o.FDRelStep, o.FDAbsMin);
    value = g.F0;
    result.FuncEvals += g.Evaluations;
    ++result.GradEvals;
    return MultiplyVectors(ProjectAndMarkBinding(g.Gradient, at, lo, hi, tol, binding), scale);
  };
  Vector gs = projectedGradient(x, f);
  double stepLength = 0;
  double stepFactor = 0;
  // Only a step actually taken makes a short last step a stationary floor.
  double lastAccepted = kInfinity;
  auto trace = [&] {
    if (!o.Trace || static_cast<long long>(result.TraceF.size()) >= o.TraceMaxPoints) return;
    result.TraceF.push_back(f);
    result.TracePg.push_back(Norm2(gs));
    result.TraceStep.push_back(stepLength);
    result.TraceAlpha.push_back(stepFactor);
  };
  trace();

  bool ok = false;
  int iterations = o.MaxInner;
  std::string message = "Bounds-only scalar: projected BFGS reached MaxInner.";
  for (int i = 0; i < o.MaxInner; ++i) {
    if (Norm2(gs) <= o.InnerEps) {
      ok = true;
      message = "Bounds-only scalar: projected-gradient tolerance met.";
      iterations = i;
      break;
    }
    auto direction = [&](const Vector& v0) {
      Vector v = v0;
      if (useNativeScale) NormalizeMaxAbsInPlace(v);
      Vector d = MultiplyVectors(v, scale);
      NativeBounds::MaskDirectionInPlace(d, x, lo, hi, tol);
      HoldBindingInPlace(d, binding);
      return d;
    };
    Vector d = direction(NegateVector(MatrixVector(h, gs)));
    if (DotProduct(gs, DivideVectors(d, scale)) >= -1e-14) d = direction(NegateVector(gs));
    if (Norm2(d) <= tol) {
      ok = true;
      message = "Bounds-only scalar: projected direction is numerically zero.";
      iterations = i;
      break;
    }

    Vector xNew, step;
    double fNew = 0, t = 0;
    const auto counted = [&](const Vector& at) {
      ++result.FuncEvals;
      return safe(at);
    };
    if (!Backtrack(counted, x, f, d, gs, scale, lo, hi, tol, xNew, fNew, t, step)) {
      ok = acceptStationaryFloor && lastAccepted <= 1e-6;
      message = ok ? "Bounds-only scalar: projected line search reached a numerical stationary "
                     "floor."
                   : "Bounds-only scalar: projected line search failed.";
      iterations = i + 1;
      break;
    }
    double fAt = 0;
    Vector gsNew = projectedGradient(xNew, fAt);
    UpdateOrReset(h, DivideVectors(step, scale), SubtractVectors(gsNew, gs));
    x = std::move(xNew);
    f = fAt;
    gs = std::move(gsNew);
    stepLength = Norm2(step);
    stepFactor = t;
    lastAccepted = stepLength;
    trace();
  }

  result.Ok = ok;
  result.F = f;
  result.X = x;
  result.Iterations = iterations;
  result.LastInnerFlag = ok ? 0 : 2;
  result.Message = message;
  result.ConstraintEvals = 0;
  if (explicitValues) result.ExplicitValues = explicitValues();
  if (o.Trace) {
    result.HasTrace = true;
    result.TraceFeas.assign(result.TraceF.size(), 0.0);
    result.TraceActiveIneq.assign(result.TraceF.size(), 0);
  }
  result.ProjectedGradNorm = Norm2(gs);
  result.FeasibilityNorm = 0;
  result.ActiveInequalities = 0;
  result.LastStepSize = stepLength;
  return result;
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
