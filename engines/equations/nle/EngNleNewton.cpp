#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "engines/equations/nle/EngNle.h"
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
// Full Newton steps that settle a method's answer to the residual
// tolerance; each must cut the largest residual at least this much to be
// followed by another.
constexpr int kPolishSteps = 50;
constexpr double kPolishProgress = 0.5;

constexpr FiniteDifferenceJacobian::Rules kTakenStepRules{
    .divisor = FiniteDifferenceJacobian::Divisor::kTakenStep};

}  // namespace

bool EngNle::SafeNewtonJacobian(std::vector<double>& x, int n, Matrix& jacobian,
                                std::vector<double>& work) {
  // Forward differences with a relative step that is exactly representable
  // once added to x_j.
  try {
    return FiniteDifferenceJacobian::Compute(
        OneBased(x, n), OneBased(Residuals, n), OneBased(work, n), {}, kTakenStepRules,
        [](double xj) {
          const double h = kSafeNewtonStep * std::fabs(xj);
          return h == 0.0 ? kSafeNewtonStep : h;
        },
        [&](std::span<double>) {
          Fx(x, work);
          return !HasLoadError;
        },
        [&](std::size_t i, std::size_t j, double value) {
          jacobian[i + 1][j + 1] = value;
          return std::isfinite(value);
        });
  } catch (...) {
    return false;
  }
}

double EngNle::PolishRoot(std::vector<double>& x, int n,
                          const std::function<bool(const std::vector<double>&)>& admissible) {
  const auto largest = [n](const std::vector<double>& f) {
    double m = 0;
    for (int i = 1; i <= n; ++i) m = std::max(m, std::fabs(f[i]));
    return m;
  };
  Residuals = Vector(n);
  Fx(x, Residuals);
  if (HasLoadError) return std::numeric_limits<double>::infinity();
  double best = largest(Residuals);
  Matrix jacobian = SquareMatrix(n);
  std::vector<double> work = Vector(n);
  std::vector<double> step = Vector(n);
  std::vector<double> trial = Vector(n);
  std::vector<double> f = Vector(n);
  for (int k = 0; k < kPolishSteps && !(best <= TolF); ++k) {
    if (Cancellation.IsAbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
    if (!SafeNewtonJacobian(x, n, jacobian, work)) break;
    for (int i = 1; i <= n; ++i) step[i] = -Residuals[i];
    int singular = 0;
    NR_REG::Gauss_Jordan(n, jacobian, step, singular);
    if (singular != 0) break;
    bool finite = true;
    for (int i = 1; i <= n; ++i) {
      trial[i] = x[i] + step[i];
      finite = finite && std::isfinite(trial[i]);
    }
    if (!finite || !admissible(trial)) break;
    Fx(trial, f);
    if (HasLoadError) break;
    const double reached = largest(f);
    if (!(reached < best)) break;
    x = trial;
    Residuals = f;
    ++AttemptIterations;
    RecordNlesProgress(AttemptIterations, Residuals);
    // Even at a double root each full step quarters the residual; slower
    // progress means rounding has the last word.
    const bool stalled = reached > kPolishProgress * best;
    best = reached;
    if (stalled) break;
  }
  CleanErrorFlags();
  // The Jacobian left the parser at a shifted point: bring it back to x.
  Fx(x, Residuals);
  return best;
}

double EngNle::StepLengthCap(const std::vector<double>& x, int n) {
  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += x[i] * x[i];
  return kStepMax * std::max(std::sqrt(sum), static_cast<double>(n));
}

double EngNle::fmin(const std::vector<double>& x) {
  Fx(x, Residuals);
  double sum = 0;
  for (int i = 1; i <= MeritCount; ++i) sum += Residuals[i] * Residuals[i];
  return 0.5 * sum;
}

bool EngNle::mnewt(std::vector<double>& x, int n, int ntrial, double tolx, double tolf) {
  Matrix jacobian = SquareMatrix(n);
  std::vector<double> b = Vector(n);
  std::vector<double> xh = Vector(n);
  std::vector<double> fh = Vector(n);
  Residuals = Vector(n);

  // Residuals at x and the Jacobian by forward differences.
  auto usrfun = [&]() -> bool {
    try {
      Fx(x, Residuals);
      if (HasLoadError) return false;
      for (int i = 1; i <= n; ++i) {
        if (!std::isfinite(Residuals[i])) return false;
      }
      xh = x;
      return FiniteDifferenceJacobian::Compute(
          OneBased(xh, n), OneBased(Residuals, n), OneBased(fh, n), {}, {},
          [](double) { return kFastNewtonStep; },
          [&](std::span<double>) {
            Fx(xh, fh);
            return !HasLoadError;
          },
          [&](std::size_t i, std::size_t j, double value) {
            jacobian[i + 1][j + 1] = value;
            return std::isfinite(value);
          });
    } catch (...) {
      return false;
    }
  };
  // The Jacobian left the parser at a shifted point: bring it and the
  // residuals back to x.
  auto syncStateAtCurrentX = [&]() -> bool {
    try {
      Fx(x, Residuals);
      return !HasLoadError;
    } catch (...) {
      return false;
    }
  };

  for (int k = 1; k <= ntrial; ++k) {
    AttemptIterations = k - 1;
    if (!usrfun()) return false;
    double errf = 0;
    for (int i = 1; i <= n; ++i) {
      if (!std::isfinite(Residuals[i])) return false;
      errf += std::fabs(Residuals[i]);
    }
    RecordNlesProgress(k - 1, Residuals);
    if (errf <= tolf) {
      syncStateAtCurrentX();
      return true;
    }
    AttemptIterations = k;
    for (int i = 1; i <= n; ++i) b[i] = -Residuals[i];
    int singular = 0;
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
      if (syncStateAtCurrentX()) RecordNlesProgress(k, Residuals);
      return true;
    }
    if (Cancellation.IsAbortRequested()) {
      if (syncStateAtCurrentX()) RecordNlesProgress(k, Residuals);
      NR_Public::nrerror("NLE Execution Aborted");
    }
  }
  if (syncStateAtCurrentX()) RecordNlesProgress(std::max(ntrial, 0), Residuals);
  return false;
}

void EngNle::newt(std::vector<double>& x, int n, bool& check, int maxits, double tolf,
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
  if (HasLoadError || !std::isfinite(f)) {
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
  RecordNlesProgress(0, Residuals);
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
    stpmax = std::max(stpmax, StepLengthCap(x, n));
    lnsrch(n, xold, g, p, x, f, check, fold, stpmax);
    if (check) {
      x = xold;
      for (int i = 1; i <= n; ++i) Residuals[i] = fvcold[i];
      f = fold;
    } else {
      RecordNlesProgress(its, Residuals);
    }
    test = 0;
    for (int i = 1; i <= n; ++i) test = std::max(test, std::fabs(Residuals[i]));
    if (test < tolf) {
      check = false;
      return;
    }
    if (check) {
      const double den = std::max(f, 0.5 * n);
      test = 0;
      for (int i = 1; i <= n; ++i) {
        test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(x[i]), 1.0) / den);
      }
      check = test < tolmin;
      return;
    }
    test = 0;
    for (int i = 1; i <= n; ++i) {
      test = std::max(test, std::fabs(x[i] - xold[i]) / std::max(std::fabs(x[i]), 1.0));
    }
    if (test < tolx) return;
    if (Cancellation.IsAbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
    if (its + 1 > maxits) NR_Public::nrerror("NEWT: MAXITS exceeded in newt");
  }
}

double EngNle::lnsrch(int n, const std::vector<double>& xold, const std::vector<double>& g,
                      std::vector<double>& p, std::vector<double>& x, double& f, bool& check,
                      double fold, double stpmax) {
  check = false;
  auto giveUp = [&]() {
    check = true;
    x = xold;
    f = fold;
    return f;
  };

  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += p[i] * p[i];
  sum = std::sqrt(sum);
  if (sum > stpmax) {
    for (int i = 1; i <= n; ++i) p[i] *= stpmax / sum;
  }
  double slope = 0;
  for (int i = 1; i <= n; ++i) slope += g[i] * p[i];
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
  const double alamin = kLineSearchTolX / test;
  double alam = 1.0;
  double alam2 = 0;
  double f2 = 0;
  double fold2 = 0;
  for (int trial = 0; trial < kLineSearchTrials; ++trial) {
    for (int i = 1; i <= n; ++i) x[i] = xold[i] + alam * p[i];
    f = fmin(x);
    // The evaluation error stays set: the driver reports it.
    if (HasLoadError || !std::isfinite(f)) return giveUp();
    if (alam < alamin) return giveUp();
    if (f <= fold + kAlf * alam * slope) return f;
    double tmplam;
    if (alam == 1.0) {
      tmplam = -slope / (2.0 * (f - fold - slope));
    } else {
      const double rhs1 = f - fold - alam * slope;
      const double rhs2 = f2 - fold2 - alam2 * slope;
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
    alam = std::max(tmplam, 0.1 * alam);
  }
  return giveUp();
}

}  // namespace varkolin
