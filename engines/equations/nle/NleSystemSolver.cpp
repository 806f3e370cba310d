/*
 * Fast-Newton (mnewt) and Safe-Newton (newt) solve the system through NleResidualSystem alone, and
 * lnsrch is the backtracking line search that Safe-Newton and Safe-Broyden share through
 * SearchStep. mnewt takes full steps from a forward-difference Jacobian with an absolute shift.
 * newt solves J p = -f, forms the merit gradient J^T f and lets lnsrch shorten p until half the
 * sum of squared residuals drops enough. Residuals is the shared state: fmin and each method's own
 * evaluations write f at the current point into it, the Jacobians put shifted residuals into
 * separate work vectors, and callers read it afterwards. Limits, cancellation and line-search
 * roundoff are raised through NR_Public::nrerror rather than returned.
 */
#include "engines/equations/nle/NleSystemSolver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/NR_Public.h"
#include "engines/kernels/NR_REG.h"

namespace varkolin {
namespace {

// Absolute shift of the Fast-Newton Jacobian.
constexpr double kFastNewtonStep = 1e-5;
// Relative shift of the Safe-Newton Jacobian (absolute at 0).
constexpr double kSafeNewtonStep = 1e-7;
// The step may not exceed STPMX times max(|x|, n): a first step from a flat
// region must not throw the roots far beyond their scale.
constexpr double kStepMax = 100.0;
// Sufficient decrease of the line search (Armijo constant).
constexpr double kAlf = 1e-4;
// Smallest relative step the line search still tries; fixed, not NLE_tol_x.
constexpr double kLineSearchTolX = 1e-7;
constexpr int kLineSearchTrials = 1000;

// Forward differences about point with f(point) in f0, the shifted
// residuals in shifted; false on an evaluation error or an entry that is
// not finite.
template <class Step>
bool ForwardJacobian(NleResidualSystem& system, std::vector<double>& point, std::vector<double>& f0,
                     std::vector<double>& shifted, int n, FiniteDifferenceJacobian::Divisor divisor,
                     Step step, Matrix& jacobian) {
  return FiniteDifferenceJacobian::Compute(
      OneBased(point, n), {.f0 = OneBased(f0, n), .up = OneBased(shifted, n), .divisor = divisor},
      step, [&](std::span<double>) { return system.Evaluate(point, shifted); },
      [&](std::size_t i, std::size_t j, double value) {
        // Compute's indices are shifted by one into the 1-based matrix; a non-finite entry returns
        // false, which fails the whole Jacobian.
        jacobian[i + 1][j + 1] = value;
        return std::isfinite(value);
      });
}

}  // namespace

bool NleSystemSolver::SafeNewtonJacobian(std::vector<double>& x, int n, Matrix& jacobian,
                                         std::vector<double>& work, double floor) {
  // Forward differences with a relative step that is exactly representable
  // once added to x_j.
  try {
    return ForwardJacobian(
        system_, x, Residuals, work, n, FiniteDifferenceJacobian::Divisor::kTakenStep,
        [floor](double xj) {
          // With the default floor 0, xj = 250 gives h = 2.5e-5, while xj = 0 gives h = 0 and
          // falls back to the absolute 1e-7.
          const double h = kSafeNewtonStep * std::max(std::fabs(xj), floor);
          return h == 0.0 ? kSafeNewtonStep : h;
        },
        jacobian);
  } catch (...) {
    return false;
  }
}

double NleSystemSolver::StepLengthCap(const std::vector<double>& x, int n) {
  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += x[i] * x[i];
  // Example: x = (3, 4) with n = 2 gives 100 x max(5, 2) = 500; at the origin the floor n gives
  // 200.
  return kStepMax * std::max(std::sqrt(sum), static_cast<double>(n));
}

void NleSystemSolver::SearchStep(int n, int iteration, const std::vector<double>& xold,
                                 const std::vector<double>& oldResiduals,
                                 const std::vector<double>& g, std::vector<double>& p,
                                 std::vector<double>& x, double& f, bool& check, double fold,
                                 double& stpmax) {
  stpmax = std::max(stpmax, StepLengthCap(x, n));
  lnsrch(n, xold, g, p, x, f, check, fold, stpmax);
  // On give-up lnsrch resets x and f, but fmin has left the last trial's residuals in Residuals;
  // copying oldResiduals back keeps Residuals matching x.
  if (check) {
    x = xold;
    for (int i = 1; i <= n; ++i) Residuals[i] = oldResiduals[i];
    f = fold;
  } else {
    system_.Progress(iteration, Residuals);
  }
}

double NleSystemSolver::GradientTest(int n, const std::vector<double>& g,
                                     const std::vector<double>& x, double f) {
  const double den = std::max(f, 0.5 * n);
  double test = 0;
  for (int i = 1; i <= n; ++i)
    test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(x[i]), 1.0) / den);
  return test;
}

double NleSystemSolver::RelativeStep(int n, const std::vector<double>& x,
                                     const std::vector<double>& xold) {
  double test = 0;
  for (int i = 1; i <= n; ++i) {
    test = std::max(test, std::fabs(x[i] - xold[i]) / std::max(std::fabs(x[i]), 1.0));
  }
  return test;
}

double NleSystemSolver::fmin(const std::vector<double>& x) {
  // The merit is summed even after a failed evaluation; callers check evaluated_ before trusting
  // it.
  evaluated_ = system_.Evaluate(x, Residuals);
  double sum = 0;
  for (int i = 1; i <= MeritCount; ++i) sum += Residuals[i] * Residuals[i];
  return 0.5 * sum;
}

bool NleSystemSolver::mnewt(std::vector<double>& x, int n, int ntrial, double tolx, double tolf) {
  // Each trial evaluates f and the Jacobian at x, stops when sum |f_i| <= tolf, solves J b = -f,
  // adds b to x and stops when sum |b_i| <= tolx.
  Matrix jacobian = SquareMatrix(n);
  std::vector<double> b = Vector(n);
  std::vector<double> xh = Vector(n);
  std::vector<double> fh = Vector(n);
  Residuals = Vector(n);

  // Residuals at x and the Jacobian by forward differences.
  auto usrfun = [&]() -> bool {
    try {
      if (!system_.Evaluate(x, Residuals)) return false;
      for (int i = 1; i <= n; ++i) {
        if (!std::isfinite(Residuals[i])) return false;
      }
      // The Jacobian shifts the copy xh, so x itself never moves; the system, however, was last
      // evaluated at a shifted point.
      xh = x;
      return ForwardJacobian(
          system_, xh, Residuals, fh, n, FiniteDifferenceJacobian::Divisor::kComputedStep,
          [](double) { return kFastNewtonStep; }, jacobian);
    } catch (...) {
      return false;
    }
  };
  // The Jacobian left the parser at a shifted point: bring it and the
  // residuals back to x.
  auto syncStateAtCurrentX = [&]() -> bool {
    try {
      return system_.Evaluate(x, Residuals);
    } catch (...) {
      return false;
    }
  };

  for (int k = 1; k <= ntrial; ++k) {
    // AttemptIterations counts steps taken: k - 1 while trial k tests its residuals, k once it
    // goes on to a step.
    AttemptIterations = k - 1;
    if (!usrfun()) return false;
    double errf = 0;
    for (int i = 1; i <= n; ++i) {
      if (!std::isfinite(Residuals[i])) return false;
      errf += std::fabs(Residuals[i]);
    }
    system_.Progress(k - 1, Residuals);
    // An L1 test: f = (1e-8, -2e-8) sums to 3e-8, within tolf = 1e-7.
    if (errf <= tolf) {
      syncStateAtCurrentX();
      return true;
    }
    AttemptIterations = k;
    for (int i = 1; i <= n; ++i) b[i] = -Residuals[i];
    int singular = 0;
    // b holds -f on entry and the Newton step after the solve.
    NR_REG::Gauss_Jordan(n, jacobian, b, singular);
    if (singular != 0) return false;
    double errx = 0;
    for (int i = 1; i <= n; ++i) {
      if (!std::isfinite(b[i])) return false;
      x[i] += b[i];
      if (!std::isfinite(x[i])) return false;
      errx += std::fabs(b[i]);
    }
    if (errx <= tolx) {
      if (syncStateAtCurrentX()) system_.Progress(k, Residuals);
      return true;
    }
    if (system_.AbortRequested()) {
      if (syncStateAtCurrentX()) system_.Progress(k, Residuals);
      NR_Public::nrerror("NLE Execution Aborted");
    }
  }
  // All ntrial steps were taken without meeting either test; max keeps the reported iteration at 0
  // when ntrial is negative.
  if (syncStateAtCurrentX()) system_.Progress(std::max(ntrial, 0), Residuals);
  return false;
}

void NleSystemSolver::newt(std::vector<double>& x, int n, bool& check, int maxits, double tolf,
                           double tolmin, double tolx) {
  Matrix jacobian = SquareMatrix(n);
  std::vector<double> g = Vector(n);
  std::vector<double> p = Vector(n);
  std::vector<double> xold = Vector(n);
  std::vector<double> fvcold = Vector(n);
  std::vector<double> w = Vector(n);
  Residuals = Vector(n);
  MeritCount = n;

  auto fdjac = [&]() { return SafeNewtonJacobian(x, n, jacobian, w); };

  double f = fmin(x);
  if (!evaluated_ || !std::isfinite(f)) {
    check = true;
    return;
  }
  double test = 0;
  for (int i = 1; i <= n; ++i) {
    if (!std::isfinite(Residuals[i])) {
      check = true;
      return;
    }
    test = std::max(test, std::fabs(Residuals[i]));
  }
  system_.Progress(0, Residuals);
  // The start counts as solved only well inside the tolerance: with tolf = 1e-7 the largest
  // residual must be below 1e-9.
  if (test < 0.01 * tolf) {
    check = false;
    return;
  }
  double stpmax = StepLengthCap(x, n);
  if (maxits < 1) NR_Public::nrerror("NEWT: MAXITS exceeded in newt");

  for (int its = 1;; ++its) {
    AttemptIterations = its;
    if (!fdjac()) {
      check = true;
      return;
    }
    // g = J^T f is the gradient of the merit 0.5 |f|^2, from which lnsrch takes its slope.
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int i = 1; i <= n; ++i) s += jacobian[i][j] * Residuals[i];
      g[j] = s;
    }
    xold = x;
    fvcold = Residuals;
    const double fold = f;
    for (int i = 1; i <= n; ++i) p[i] = -Residuals[i];
    int singular = 0;
    NR_REG::Gauss_Jordan(n, jacobian, p, singular);
    if (singular != 0) {
      check = true;
      return;
    }
    SearchStep(n, its, xold, fvcold, g, p, x, f, check, fold, stpmax);
    test = 0;
    for (int i = 1; i <= n; ++i) test = std::max(test, std::fabs(Residuals[i]));
    // Tested before check, so a failed search from residuals already below tolf still returns
    // check false.
    if (test < tolf) {
      check = false;
      return;
    }
    if (check) {
      // After a failed search check stays set only when the scaled gradient is below tolmin, a
      // local minimum of the merit; otherwise the method returns check false.
      check = GradientTest(n, g, x, f) < tolmin;
      return;
    }
    if (RelativeStep(n, x, xold) < tolx) return;
    if (system_.AbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
    if (its + 1 > maxits) NR_Public::nrerror("NEWT: MAXITS exceeded in newt");
  }
}

double NleSystemSolver::lnsrch(int n, const std::vector<double>& xold, const std::vector<double>& g,
                               std::vector<double>& p, std::vector<double>& x, double& f,
                               bool& check, double fold, double stpmax) {
  check = false;
  // Only x and f are reset here; Residuals keep the last trial's values until SearchStep restores
  // them.
  auto giveUp = [&]() {
    check = true;
    x = xold;
    f = fold;
    return f;
  };

  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += p[i] * p[i];
  sum = std::sqrt(sum);
  // Example: |p| = 1000 with stpmax = 200 scales p by 0.2.
  if (sum > stpmax) {
    for (int i = 1; i <= n; ++i) p[i] *= stpmax / sum;
  }
  double slope = 0;
  for (int i = 1; i <= n; ++i) slope += g[i] * p[i];
  // A non-descent direction, a NaN slope included, gives up before any trial, so x is still xold.
  if (!std::isfinite(slope) || slope >= 0.0) {
    check = true;
    f = fold;
    return f;
  }
  double test = 0;
  for (int i = 1; i <= n; ++i) {
    test = std::max(test, std::fabs(p[i]) / std::max(std::fabs(xold[i]), 1.0));
  }
  if (test == 0.0 || !std::isfinite(test)) {
    check = true;
    f = fold;
    return f;
  }
  // Example: test = 0.01 gives alamin = 1e-5, a step of at most 1e-7 relative to the roots.
  const double alamin = kLineSearchTolX / test;
  double alam = 1.0;
  double alam2 = 0;
  double f2 = 0;
  double fold2 = 0;
  for (int trial = 0; trial < kLineSearchTrials; ++trial) {
    for (int i = 1; i <= n; ++i) x[i] = xold[i] + alam * p[i];
    f = fmin(x);
    // The evaluation error stays with the system: the driver reports it.
    if (!evaluated_ || !std::isfinite(f)) return giveUp();
    // The trial below alamin is still evaluated, and the search gives up even if that trial would
    // meet the Armijo test.
    if (alam < alamin) return giveUp();
    if (f <= fold + kAlf * alam * slope) return f;
    double tmplam;
    if (alam == 1.0) {
      // Minimiser of the quadratic through fold, slope and f at alam = 1: fold = 1, slope = -2, f
      // = 1.5 gives 2 / (2 x 2.5) = 0.4.
      tmplam = -slope / (2.0 * (f - fold - slope));
    } else {
      const double rhs1 = f - fold - alam * slope;
      const double rhs2 = f2 - fold2 - alam2 * slope;
      // Later trials fit a cubic through the last two trials, at alam and alam2.
      const double a = (rhs1 / (alam * alam) - rhs2 / (alam2 * alam2)) / (alam - alam2);
      const double b =
          (-alam2 * rhs1 / (alam * alam) + alam * rhs2 / (alam2 * alam2)) / (alam - alam2);
      if (a == 0.0) {
        tmplam = -slope / (2.0 * b);
      } else {
        const double disc = b * b - 3.0 * a * slope;
        if (disc < 0.0) NR_Public::nrerror("LNSRCH: Roundoff problem in lnsrch.");
        tmplam = (-b + std::sqrt(disc)) / (3.0 * a);
      }
      tmplam = std::min(tmplam, 0.5 * alam);
    }
    alam2 = alam;
    f2 = f;
    fold2 = fold;
    // After the first trial each new alam lies between 0.1 and 0.5 of the last.
    alam = std::max(tmplam, 0.1 * alam);
  }
  return giveUp();
}

}  // namespace varkolin
