/*
 * Two box-bounded entry points. SolveBoundsOnlyScalar minimises a scalar objective directly: it
 * validates the bounds, clamps the start, may seed it from a coarse grid, then alternates a
 * finite-difference projected gradient, a direction from the inverse metric H, and a halving line
 * search on clamped trial points, updating H from each accepted step.
 * SolveNativeBoundConstrainedScalar instead runs SolveNlp with a user function that clamps the
 * solver's point into the box. It then clamps the returned point and evaluates it again, so F, G
 * and H describe that point.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/kernels/IntIndexed.h"
#include "engines/optimisation/ba/OrvantaNlpSolver.h"
#include "engines/optimisation/common/NativeBounds.h"

namespace varkolin {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double Norm(const std::vector<double>& v) {
  return std::sqrt(OrvantaNlpSolver::DotProduct(v, v));
}

// Code 101 covers both bad bounds and a missing callback; X is the unclamped start and F is NaN.
OrvantaNlpSolver::Result InvalidBoundsResult(const std::vector<double>& x0) {
  OrvantaNlpSolver::Result r;
  r.X = x0;
  r.F = kNaN;
  r.ErrorCode = 101;
  return r;
}

}  // namespace

void OrvantaNlpSolver::SelectBestTwoDimensionalSeedInPlace(std::vector<double>& x,
                                                           const Objective& safe,
                                                           const std::vector<double>& lb,
                                                           const std::vector<double>& ub) {
  // Only exactly two variables with finite bounds get the grid; otherwise x is left as it is.
  if (x.size() != 2 || lb.size() < 2 || ub.size() < 2) return;
  for (std::size_t i = 0; i < 2; ++i) {
    if (!std::isfinite(lb[i]) || !std::isfinite(ub[i])) return;
  }
  // A coarse look over the box before the first gradient: a smooth
  // two-parameter problem started in a poor corner often has a far better
  // interior point on this 3 x 3 grid.
  std::vector<double> best = x;
  // The start competes with the grid, and a strict "<" keeps the earlier point on ties.
  double fBest = safe(x);
  constexpr double kFractions[] = {0.25, 0.5, 0.75};
  for (double t : kFractions) {
    for (double u : kFractions) {
      // With lb 0 and ub 4 in a coordinate, the grid values are 1, 2 and 3.
      const std::vector<double> p{lb[0] + t * (ub[0] - lb[0]), lb[1] + u * (ub[1] - lb[1])};
      const double v = safe(p);
      if (v < fBest) {
        fBest = v;
        best = p;
      }
    }
  }
  x = best;
}

OrvantaNlpSolver::Result OrvantaNlpSolver::SolveBoundsOnlyScalar(
    const std::vector<double>& x0, const Objective& objective, const std::vector<double>& lb,
    const std::vector<double>& ub, const NlpSolverOptions* options, bool useScaling,
    bool stopOnSmallStep) {
  const NlpSolverOptions defaults;
  const NlpSolverOptions& opt = options != nullptr ? *options : defaults;
  const int n = static_cast<int>(x0.size());
  std::string error;
  if (!NativeBounds::TryValidate(&lb, &ub, n, error) || !objective) return InvalidBoundsResult(x0);

  // Values that are not finite, and exceptions of the model, reject a point
  // rather than end the search; a stop request still ends it.
  const Objective safe = [&objective](const std::vector<double>& v) {
    try {
      const double y = objective(v);
      return std::isfinite(y) ? y : kInfinity;
    } catch (const NlpSolveAborted&) {
      throw;
    } catch (...) {
      return kInfinity;
    }
  };

  std::vector<double> x = x0;
  NativeBounds::ClampInPlace(x, lb, ub);
  SelectBestTwoDimensionalSeedInPlace(x, safe, lb, ub);
  const std::vector<double> scale = useScaling ? BuildCoordinateScale(x, lb, ub) : UnitScale(n);
  std::vector<std::vector<double>> H = IdentityMatrix(n);

  double f = 0;
  auto evaluateProjectedGradient = [&](const std::vector<double>& at, double& value) {
    const NativeBounds::GradientResult gr =
        NativeBounds::FiniteDifferenceGradient(safe, at, lb, ub, 1e-6, 1e-12);
    value = gr.F0;
    return NativeBounds::ProjectGradient(gr.Gradient, at, lb, ub, 1e-12);
  };
  std::vector<double> pg = evaluateProjectedGradient(x, f);
  std::vector<double> gs = MultiplyComponents(pg, scale);
  // The tolerance never exceeds 1e-6, so the default 0.01 gives 1e-6.
  const double tol = std::min(opt.TolUnconstrainedTermination, 1e-6);
  // The default of 50 inner iterations allows 1000 outer steps, and at least 1 is allowed.
  const long long limit = std::max<long long>(20LL * opt.MaxUnconstrainedIterations, 1);
  double lastStep = kInfinity;

  auto buildResult = [&](long long iterations, bool converged) {
    Result r;
    r.X = x;
    r.F = f;
    r.LowerBounds = lb;
    r.UpperBounds = ub;
    r.Iterations = static_cast<int>(iterations);
    r.ErrorCode = converged ? 0 : -1;
    r.ConvStatus =
        converged ? ConvergenceStatus::ObjectiveConstraint : ConvergenceStatus::NotConverged;
    return r;
  };
  // The lambda reads the current x through its capture, so the mask follows each accepted point.
  auto direction = [&](const std::vector<double>& from) {
    std::vector<double> d = from;
    if (useScaling) NormalizeMaxAbsInPlace(d);
    d = MultiplyComponents(d, scale);
    NativeBounds::MaskDirectionInPlace(d, x, lb, ub, 1e-12);
    return d;
  };

  for (long long i = 0; i < limit;) {
    if (Norm(pg) <= tol) return buildResult(i, true);
    std::vector<double> d = direction(NegateVector(MatrixVector(H, gs)));
    // If the metric's direction is not a descent direction for the projected gradient, scaled
    // steepest descent replaces it.
    if (DotProduct(pg, d) >= -1e-14) d = direction(NegateVector(gs));
    if (Norm(d) <= 1e-12) return buildResult(i, true);

    bool accepted = false;
    std::vector<double> xt, step;
    double a = 1;
    // The step halves from 1; the 40th and last trial uses a = 2^-39, about 1.8e-12.
    for (int trial = 0; trial < 40 && a >= 1e-12; ++trial, a /= 2) {
      xt = NativeBounds::AddClamped(x, d, lb, ub, a);
      step = SubtractVectors(xt, x);
      // A step the clamp reduces to nothing costs no evaluation.
      if (Norm(step) > 1e-12) {
        const double ft = safe(xt);
        // Sufficient decrease uses the actual clamped step, so a step shortened at a bound is
        // judged by how far it really went.
        if (ft <= f + 1e-4 * DotProduct(pg, step)) {
          accepted = true;
          break;
        }
      }
    }
    // A failed search still counts as an iteration.
    ++i;
    if (!accepted) {
      // With lastStep still infinite on the first iteration, a failed first search never counts as
      // converged.
      const bool converged = stopOnSmallStep && lastStep <= 1e-6;
      return buildResult(i, converged);
    }
    double ft = 0;
    const std::vector<double> pgt = evaluateProjectedGradient(xt, ft);
    const std::vector<double> gst = MultiplyComponents(pgt, scale);
    // s and y are in scaled coordinates, matching gs = pg * scale.
    const std::vector<double> s = DivideComponents(step, scale);
    const std::vector<double> y = SubtractVectors(gst, gs);
    const double sy = DotProduct(s, y);
    // Without enough positive curvature, the metric restarts from the identity instead of losing
    // positive definiteness.
    if (sy > 1e-12 * std::max(Norm(s) * Norm(y), 1.0)) {
      UpdateInverseHessian(H, s, y, sy);
    } else {
      H = IdentityMatrix(n);
    }
    x = xt;
    f = ft;
    pg = pgt;
    gs = gst;
    lastStep = Norm(step);
  }
  return buildResult(limit, false);
}

OrvantaNlpSolver::Result OrvantaNlpSolver::SolveNativeBoundConstrainedScalar(
    const std::vector<double>& x0, const UserFunction& userFunc, const std::vector<double>& lb,
    const std::vector<double>& ub, const NlpSolverOptions* options) {
  const int n = static_cast<int>(x0.size());
  std::string error;
  if (!NativeBounds::TryValidate(&lb, &ub, n, error) || !userFunc) return InvalidBoundsResult(x0);

  std::vector<double> x = x0;
  NativeBounds::ClampInPlace(x, lb, ub);
  std::vector<double> probe = x;
  const Evaluation first = userFunc(probe, n);
  // The probe costs one extra evaluation; an absent G or H array means zero constraints of that
  // kind.
  const int NG = first.G ? static_cast<int>(first.G->size()) : 0;
  const int NH = first.H ? static_cast<int>(first.H->size()) : 0;

  // The method passes its own X-array, so clamping here also keeps its
  // point inside the box.
  const UserFunction wrapped = [&](std::vector<double>& a, int m) {
    const std::size_t count = std::min({CountOf(m), a.size(), lb.size()});
    for (std::size_t i = 0; i < count; ++i) {
      a[i] = std::max(a[i], lb[i]);
      a[i] = std::min(a[i], ub[i]);
    }
    return userFunc(a, m);
  };
  NlpSolverOptions copied = options != nullptr ? *options : NlpSolverOptions();
  // The function-decrease tolerance is at most 1e-10, whatever the caller gave.
  copied.TolFunctionDecrease = std::min(copied.TolFunctionDecrease, 1e-10);

  Result r = SolveNlp(n, NG, NH, &x, wrapped, &copied);
  // The result is clamped only when X has exactly n entries.
  if (r.X.size() == CountOf(n)) NativeBounds::ClampInPlace(r.X, lb, ub);
  std::vector<double> at = r.X;
  // This evaluation replaces SolveNlp's values, and any exception from it reaches the caller.
  Evaluation last = userFunc(at, n);
  r.F = last.F;
  r.G = last.G ? std::move(*last.G) : std::vector<double>();
  r.H = last.H ? std::move(*last.H) : std::vector<double>();
  r.LowerBounds = lb;
  r.UpperBounds = ub;
  return r;
}

}  // namespace varkolin
