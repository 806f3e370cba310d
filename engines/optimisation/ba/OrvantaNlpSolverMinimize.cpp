#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "engines/kernels/DenseVector.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/optimisation/ba/OrvantaNlpSolver.h"

namespace varkolin {
namespace {

using FD = FiniteDifferenceJacobian;

// Position of D_i in the packed factor; L_{k,i} (k > i) follows it at
// offset k - i.
std::size_t Diag(int n, int i) {
  return static_cast<std::size_t>(i * n - i * (i - 1) / 2);
}

// B + sigma*z*zᵀ on the packed factor B = L·D·Lᵀ, keeping D positive: a
// diagonal entry the update would make non-positive takes the smallest one
// seen so far instead.
void ModifyFactor(std::vector<double>& factor, int n, std::vector<double> z, double sigma,
                  double& dmin) {
  auto L = [&](int k, int i) -> double& {
    return factor[Diag(n, i) + static_cast<std::size_t>(k - i)];
  };
  std::vector<double> w(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    double v = z[static_cast<std::size_t>(k)];
    for (int i = 0; i < k; ++i) v -= L(k, i) * w[static_cast<std::size_t>(i)];
    w[static_cast<std::size_t>(k)] = v;
  }
  std::vector<double> beta(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double& D = factor[Diag(n, i)];
    const double wi = w[static_cast<std::size_t>(i)];
    double updated = D + sigma * wi * wi;
    if (updated <= 0) updated = dmin;
    dmin = std::min(dmin, updated);
    beta[static_cast<std::size_t>(i)] = wi * sigma / updated;
    sigma -= beta[static_cast<std::size_t>(i)] * beta[static_cast<std::size_t>(i)] * updated;
    D = updated;
  }
  for (int i = 0; i + 1 < n; ++i) {
    for (int k = i + 1; k < n; ++k) {
      double& zk = z[static_cast<std::size_t>(k)];
      zk -= w[static_cast<std::size_t>(i)] * L(k, i);
      L(k, i) += beta[static_cast<std::size_t>(i)] * zk;
    }
  }
}

// d = -(L·D·Lᵀ)⁻¹ g.
void SolveDirection(const std::vector<double>& factor, int n, const std::vector<double>& g,
                    std::vector<double>& d) {
  auto L = [&](int k, int i) { return factor[Diag(n, i) + static_cast<std::size_t>(k - i)]; };
  for (int k = 0; k < n; ++k) {
    double v = -g[static_cast<std::size_t>(k)];
    for (int i = 0; i < k; ++i) v -= L(k, i) * d[static_cast<std::size_t>(i)];
    d[static_cast<std::size_t>(k)] = v;
  }
  for (int i = 0; i < n; ++i) d[static_cast<std::size_t>(i)] /= factor[Diag(n, i)];
  for (int i = n - 1; i >= 0; --i) {
    double v = d[static_cast<std::size_t>(i)];
    for (int k = i + 1; k < n; ++k) v -= L(k, i) * d[static_cast<std::size_t>(k)];
    d[static_cast<std::size_t>(i)] = v;
  }
}

double Dot(const std::vector<double>& a, const std::vector<double>& b, int n) {
  const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
  return DenseVector::Dot({a.data(), size}, {b.data(), size});
}

}  // namespace

void OrvantaNlpSolver::FindFD(int NX, const std::vector<double>& x, std::vector<double>& steps) {
  // Twice the square root of eps^0.9: a forward difference's truncation and
  // rounding errors balance near sqrt(eps); the margin suits a penalty
  // function whose values carry some noise of their own.
  static const double kBase = 2 * std::sqrt(std::pow(2.22e-16, 0.9));
  for (int i = 0; i < NX; ++i)
    steps[static_cast<std::size_t>(i)] = (std::fabs(x[static_cast<std::size_t>(i)]) + 1) * kBase;
}

void OrvantaNlpSolver::PackIdentity(int NX, std::vector<double>& array, int offset) {
  std::size_t p = static_cast<std::size_t>(offset);
  for (int i = 0; i < NX; ++i) {
    array[p++] = 1;
    for (int k = i + 1; k < NX; ++k) array[p++] = 0;
  }
}

double OrvantaNlpSolver::Exchange(Workspace& w, std::vector<double>& trial) {
  const auto n = static_cast<std::ptrdiff_t>(w.NX());
  std::swap_ranges(trial.begin(), trial.begin() + n, w.X.begin());
  try {
    Penalty(w);
  } catch (...) {
    std::swap_ranges(trial.begin(), trial.begin() + n, w.X.begin());
    throw;
  }
  const double f = w.F[0];
  std::swap_ranges(trial.begin(), trial.begin() + n, w.X.begin());
  return f;
}

int OrvantaNlpSolver::MDriver(Workspace& w) {
  const int n = w.NX();
  std::vector<double> xm(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double a = std::fabs(w.X[static_cast<std::size_t>(i)]);
    xm[static_cast<std::size_t>(i)] = a < 0.001 ? 1 : a;
  }
  const auto offset = static_cast<std::ptrdiff_t>(w.N[kFactorBlock]);
  const auto length = static_cast<std::ptrdiff_t>(n) * (n + 1) / 2;
  std::vector<double> factor(w.X.begin() + offset, w.X.begin() + offset + length);
  if (const int error = Minimize(w, factor, xm); error != 0) return error;
  std::copy(factor.begin(), factor.end(), w.X.begin() + offset);
  return 0;
}

int OrvantaNlpSolver::Minimize(Workspace& w, std::vector<double>& factor,
                               const std::vector<double>& xm) {
  const int n = w.NX();
  const bool constrained = w.NG() + w.NH() > 0;
  const bool multiplierTests = constrained && w.IPAR[kMultiplierTests] == 7;
  const double eps = w.RPAR[kLineSearchAccuracy];
  const double tolCV = w.RPAR[kTolConstraintViolation];
  const double tolUT = w.RPAR[kTolInnerTermination];
  auto X = [&](int i) -> double& { return w.X[static_cast<std::size_t>(i)]; };

  if (w.Steps[0] == 0) FindFD(n, w.X, w.Steps);
  if (w.IPAR[kFactorStart] == 1) PackIdentity(n, factor, 0);
  double dmin = std::numeric_limits<double>::infinity();
  for (int i = 0; i < n; ++i) {
    const double D = factor[Diag(n, i)];
    if (!(D > 0)) return -2;  // also a NaN diagonal
    dmin = std::min(dmin, D);
  }

  Penalty(w);
  double f = w.F[0];
  long long evals = 1;
  double DF = w.RPAR[kFirstDecrease];
  if (DF == 0) DF = 1;
  if (DF < 0) {
    DF = std::fabs(DF * f);
    if (!(DF > 0)) DF = 1;
  }
  double alphaMin = eps;
  double prevMeasure = 0, ratio = 1, stagTol = 1e-4;
  int mode = w.IPAR[kDifferenceMode] == 1 ? 1 : 2;
  const long long maxIt = w.IPAR[kMaxInnerIterations] < 1 ? 2LL * n : w.IPAR[kMaxInnerIterations];
  const long long maxFn = maxIt * (2LL * n + 5);
  long long j = 0;
  int exitCode = 0;
  int status = 0;
  bool skipUpdate = true;

  const auto size = static_cast<std::size_t>(n);
  std::vector<double> g(size), gOld(size), d(size), trial(size);
  double lsStartF = f, gdOld = 0, T = 0, gNormLS = 0;

  enum class Step { Gradient, Direction, Tests, NoProgress, End };
  Step step = Step::Gradient;

  auto evalAt = [&](double a) {
    for (int i = 0; i < n; ++i)
      trial[static_cast<std::size_t>(i)] = X(i) + a * d[static_cast<std::size_t>(i)];
    ++evals;
    return Exchange(w, trial);
  };
  auto moveToTrial = [&] { std::copy(trial.begin(), trial.end(), w.X.begin()); };

  for (;;) {
    switch (step) {
      case Step::Gradient: {
        std::copy(w.X.begin(), w.X.begin() + static_cast<std::ptrdiff_t>(n), trial.begin());
        double up = 0, down = 0;
        FD::Compute(
            std::span<double>(trial), {&f, 1}, {&up, 1}, {&down, 1},
            {.scheme = mode == 1 ? FD::Scheme::kForward : FD::Scheme::kCentral},
            [&](std::size_t i, double) { return w.Steps[i]; },
            [&](std::span<double> out) {
              out[0] = Exchange(w, trial);
              return true;
            },
            [&](std::size_t, std::size_t i, double value) {
              g[i] = value;
              return true;
            });
        evals += mode == 1 ? n : 2LL * n;
        if (mode == 2) {
          if (!constrained && evals > 30 && std::fabs(w.F[0]) < tolCV &&
              std::fabs(w.F[1]) < tolCV) {
            step = Step::End;
            break;
          }
          if (evals >= maxFn) return -1;
        }
        if (skipUpdate) {
          skipUpdate = false;
          step = Step::Direction;
          break;
        }
        if (evals >= maxFn) {
          status = 3;
          exitCode = 3;
          step = multiplierTests ? Step::Tests : Step::End;
          break;
        }
        // The factor learns from the last line search: step T along d,
        // gradients gOld before and g after it.
        DF = lsStartF - f;
        const double gtd = Dot(g, d, n) - gdOld;
        if (gtd > 0 && T > 0) {
          if (T * gdOld + gtd > 0) {
            // DFP: the step saw more curvature than the model predicts.
            const double t = T / (gtd - T * gdOld);
            std::vector<double> z(size);
            for (std::size_t i = 0; i < size; ++i) z[i] = g[i] + (gtd * t - 1) * gOld[i];
            ModifyFactor(factor, n, z, 1 / (t * gtd * gtd), dmin);
            ModifyFactor(factor, n, gOld, -t, dmin);
          } else {
            std::vector<double> z(size);
            for (std::size_t i = 0; i < size; ++i) z[i] = g[i] - gOld[i];
            ModifyFactor(factor, n, z, 1 / (T * gtd), dmin);
            ModifyFactor(factor, n, gOld, 1 / gdOld, dmin);
          }
        }
        step = Step::Direction;
        break;
      }

      case Step::Direction: {
        ++j;
        SolveDirection(factor, n, g, d);
        double U = 0;
        for (std::size_t i = 0; i < size; ++i) U = std::max(U, std::fabs(d[i]) / xm[i]);
        alphaMin = U == 0 ? eps : eps / U;
        const double gd = Dot(g, d, n);
        if (!(gd < 0)) {
          exitCode = 2;
          step = Step::NoProgress;
          break;
        }

        // Line search along d: doubling while the value falls, halving
        // with a quadratic guess while it does not.
        lsStartF = f;
        gOld = g;
        gdOld = gd;
        gNormLS = std::sqrt(Dot(g, g, n));
        double alpha = std::min(1.0, -2 * DF / gd);
        T = 0;
        bool reduction = false;
        bool finished = false;
        bool lastEvalAtX = true;
        exitCode = 1;
        auto budgetSpent = [&] {
          if (evals < maxFn) return false;
          status = 3;
          exitCode = 3;
          return true;
        };
        auto interpolate = [&](double fm, double f0, double fp) {
          bool moved = false;
          const double den = fm + fp - 2 * f0;
          if (den != 0) {
            const double q = (fm - fp) / (2 * den);
            if (std::fabs(q) >= 0.05 && std::fabs(q) < 1) {
              const double fq = evalAt(q * alpha);
              lastEvalAtX = false;
              if (fq <= f) {
                moveToTrial();
                f = fq;
                T += q * alpha;
                moved = true;
                lastEvalAtX = true;
              }
            }
          }
          if (!moved && !lastEvalAtX) {
            // Not counted: it only makes the arrays describe x again.
            Penalty(w);
            lastEvalAtX = true;
          }
        };
        for (;;) {
          if (budgetSpent()) break;
          const double ft = evalAt(alpha);
          lastEvalAtX = false;
          if (ft < f) {
            double fPrev = f;
            T = alpha;
            moveToTrial();
            lastEvalAtX = true;
            f = ft;
            bool stop = false;
            for (;;) {
              if (reduction || stop) {
                finished = true;
                break;
              }
              if (budgetSpent()) break;
              const double fn = evalAt(alpha);
              lastEvalAtX = false;
              if (fn >= f) {
                interpolate(fPrev, f, fn);
                finished = true;
                break;
              }
              if (fn + fPrev >= 2 * f && 7 * fn + 5 * fPrev > 12 * f) stop = true;
              T += alpha;
              fPrev = f;
              moveToTrial();
              lastEvalAtX = true;
              f = fn;
              alpha *= 2;
            }
            break;
          }
          if (alpha < alphaMin) {
            T = 0;
            break;
          }
          if (budgetSpent()) break;
          alpha /= 2;
          const double fh = evalAt(alpha);
          lastEvalAtX = false;
          if (fh < f) {
            const double fPrev = f;
            moveToTrial();
            lastEvalAtX = true;
            f = fh;
            T = alpha;
            interpolate(fPrev, f, ft);
            finished = true;
            break;
          }
          double q = ft + f > 2 * fh ? (f - ft) / (2 * (ft + f - 2 * fh)) + 1 : 0.1;
          // A non-finite trial value gives no usable guess; take the
          // smallest reduction instead of a NaN step.
          if (std::isnan(q)) q = 0.1;
          alpha = std::max(q, 0.1) * alpha;
          reduction = true;
        }
        if (finished) {
          if (j >= maxIt) {
            status = 3;
            exitCode = 3;
          } else {
            status = 0;
          }
        }
        step = multiplierTests ? Step::Tests : Step::Gradient;
        break;
      }

      case Step::Tests: {
        // The arrays must describe x: after a search cut short they still
        // hold its last trial point.
        Penalty(w);
        const int NG = w.NG(), NH = w.NH();
        const int NGK = w.N[kInequalityPenalties], NGL = w.N[kInequalityMultipliers],
                  NHK = w.N[kEqualityPenalties];
        double sum = 0;
        int l = NH;
        for (int jj = 0; jj < NH; ++jj) {
          const double v =
              2 * w.H[static_cast<std::size_t>(NHK + jj)] * w.H[static_cast<std::size_t>(jj)];
          sum += v * v;
        }
        for (int i = 0; i < NG; ++i) {
          const double lambda = w.G[static_cast<std::size_t>(NGL + i)];
          const double change =
              lambda - std::min(0.0, lambda + 2 * w.G[static_cast<std::size_t>(NGK + i)] *
                                                  w.G[static_cast<std::size_t>(i)]);
          sum += change * change;
          if (lambda != 0) ++l;
        }
        const double M = std::sqrt(sum);
        if (j == 1) {
          prevMeasure = 0;
          if (M != 0) {
            ratio = tolUT * gNormLS / M;
            stagTol = M * tolUT / 100;
          } else {
            ratio = 1;
            stagTol = 1e-4;
          }
        }
        if (gNormLS <= ratio * M && j >= l) status = 1;
        if (std::fabs(M - prevMeasure) < stagTol && j >= l && M != 0) status = 2;
        if (T < alphaMin) {
          step = Step::NoProgress;
          break;
        }
        if (status != 0) {
          step = Step::End;
          break;
        }
        prevMeasure = M;
        step = Step::Gradient;
        break;
      }

      case Step::NoProgress:
        if (mode == 2) {
          step = Step::End;
          break;
        }
        mode = 2;
        skipUpdate = true;
        step = Step::Gradient;
        break;

      case Step::End:
        Penalty(w);
        ++evals;
        return exitCode == 0 ? -1 : 0;
    }
  }
}

}  // namespace varkolin
