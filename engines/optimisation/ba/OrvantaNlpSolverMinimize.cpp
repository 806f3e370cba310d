#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "engines/kernels/DenseVector.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/IntIndexed.h"
#include "engines/optimisation/ba/OrvantaNlpSolver.h"

namespace varkolin {
namespace {

using FD = FiniteDifferenceJacobian;

// Position of D_i in the packed factor; L_{k,i} (k > i) follows it at
// offset k - i.
int Diag(int n, int i) {
  return i * n - i * (i - 1) / 2;
}

// B + sigma*z*zᵀ on the packed factor B = L·D·Lᵀ, keeping D positive: a
// diagonal entry the update would make non-positive takes the smallest one
// seen so far instead.
void ModifyFactor(std::vector<double>& packed, int n, std::vector<double> zValues, double sigma,
                  double& dmin) {
  const IntIndexed<double> factor(packed), z(zValues);
  auto L = [&](int k, int i) -> double& { return factor[Diag(n, i) + k - i]; };
  std::vector<double> wValues(CountOf(n)), betaValues(CountOf(n));
  const IntIndexed<double> w(wValues), beta(betaValues);
  for (int k = 0; k < n; ++k) {
    double v = z[k];
    for (int i = 0; i < k; ++i) v -= L(k, i) * w[i];
    w[k] = v;
  }
  for (int i = 0; i < n; ++i) {
    double& D = factor[Diag(n, i)];
    const double wi = w[i];
    double updated = D + sigma * wi * wi;
    if (updated <= 0) updated = dmin;
    dmin = std::min(dmin, updated);
    beta[i] = wi * sigma / updated;
    sigma -= beta[i] * beta[i] * updated;
    D = updated;
  }
  for (int i = 0; i + 1 < n; ++i) {
    for (int k = i + 1; k < n; ++k) {
      double& zk = z[k];
      zk -= w[i] * L(k, i);
      L(k, i) += beta[i] * zk;
    }
  }
}

// d = -(L·D·Lᵀ)⁻¹ g.
void SolveDirection(const std::vector<double>& packed, int n, const std::vector<double>& gValues,
                    std::vector<double>& dValues) {
  const IntIndexed<const double> factor(packed), g(gValues);
  const IntIndexed<double> d(dValues);
  auto L = [&](int k, int i) { return factor[Diag(n, i) + k - i]; };
  for (int k = 0; k < n; ++k) {
    double v = -g[k];
    for (int i = 0; i < k; ++i) v -= L(k, i) * d[i];
    d[k] = v;
  }
  for (int i = 0; i < n; ++i) d[i] /= factor[Diag(n, i)];
  for (int i = n - 1; i >= 0; --i) {
    double v = d[i];
    for (int k = i + 1; k < n; ++k) v -= L(k, i) * d[k];
    d[i] = v;
  }
}

double Dot(const std::vector<double>& a, const std::vector<double>& b, int n) {
  return DenseVector::Dot({a.data(), CountOf(n)}, {b.data(), CountOf(n)});
}

// The inner minimiser, a variable-metric method on the penalty function:
// a gradient by differences, a direction from the factored metric, a line
// search along it, and, in a constrained problem, the tests of the
// multipliers' progress. Each state answers the next.
class InnerMinimisation {
 public:
  InnerMinimisation(OrvantaNlpSolver::Workspace& w, std::vector<double>& factor,
                    const std::vector<double>& xm)
      : w_(w),
        factor_(factor),
        xm_(xm),
        n_(w.NX()),
        size_(CountOf(n_)),
        constrained_(w.NG() + w.NH() > 0),
        multiplierTests_(constrained_ && w.IPAR[OrvantaNlpSolver::kMultiplierTests] == 7),
        eps_(w.RPAR[OrvantaNlpSolver::kLineSearchAccuracy]),
        tolCV_(w.RPAR[OrvantaNlpSolver::kTolConstraintViolation]),
        tolUT_(w.RPAR[OrvantaNlpSolver::kTolInnerTermination]),
        g_(size_),
        gOld_(size_),
        d_(size_),
        trial_(size_) {}

  // 0, or -1 when the evaluation budget ran out in central differences, or
  // -2 for a factor that is not positive definite.
  int Run() {
    if (const int error = Start(); error != 0) return error;
    Step step = Step::Gradient;
    while (step != Step::Done) step = Next(step);
    return result_;
  }

 private:
  enum class Step { Gradient, Direction, Tests, NoProgress, End, Done };

  Step Next(Step step) {
    switch (step) {
      case Step::Gradient:
        return Gradient();
      case Step::Direction:
        return Direction();
      case Step::Tests:
        return Tests();
      case Step::NoProgress:
        return NoProgress();
      case Step::End:
        return End();
      case Step::Done:
        break;
    }
    return Step::Done;
  }

  int Start();
  Step Gradient();
  Step Direction();
  Step Tests();
  Step NoProgress();
  Step End();

  void EstimateGradient();
  void UpdateFactor();
  bool LineSearch(double gd);
  bool Extend(double fPrev, bool reduction);
  void Interpolate(double fm, double f0, double fp);
  bool BudgetSpent();
  double Trial(double a);
  void Accept(double value);
  double MultiplierMeasure(int& l) const;

  OrvantaNlpSolver::Workspace& w_;
  std::vector<double>& factor_;
  const std::vector<double>& xm_;
  const int n_;
  const std::size_t size_;
  const bool constrained_;
  const bool multiplierTests_;
  const double eps_;
  const double tolCV_;
  const double tolUT_;

  double dmin_ = std::numeric_limits<double>::infinity();
  double f_ = 0;
  long long evals_ = 1;
  double DF_ = 0;
  double alphaMin_ = 0;
  double prevMeasure_ = 0, ratio_ = 1, stagTol_ = 1e-4;
  int mode_ = 2;
  long long maxIt_ = 0;
  long long maxFn_ = 0;
  long long j_ = 0;
  int exitCode_ = 0;
  int status_ = 0;
  bool skipUpdate_ = true;
  int result_ = 0;

  std::vector<double> g_, gOld_, d_, trial_;
  double lsStartF_ = 0, gdOld_ = 0, T_ = 0, gNormLS_ = 0;
  // The line search's step, and whether the arrays describe x (not a trial).
  double alpha_ = 0;
  bool lastEvalAtX_ = true;
};

int InnerMinimisation::Start() {
  using S = OrvantaNlpSolver;
  if (w_.Steps[0] == 0) S::FindFD(n_, w_.X, w_.Steps);
  if (w_.IPAR[S::kFactorStart] == 1) S::PackIdentity(n_, factor_, 0);
  for (int i = 0; i < n_; ++i) {
    const double D = factor_[Diag(n_, i)];
    if (!(D > 0)) return -2;  // also a NaN diagonal
    dmin_ = std::min(dmin_, D);
  }

  S::Penalty(w_);
  f_ = w_.F[0];
  DF_ = w_.RPAR[S::kFirstDecrease];
  if (DF_ == 0) DF_ = 1;
  if (DF_ < 0) {
    DF_ = std::fabs(DF_ * f_);
    if (!(DF_ > 0)) DF_ = 1;
  }
  alphaMin_ = eps_;
  mode_ = w_.IPAR[S::kDifferenceMode] == 1 ? 1 : 2;
  maxIt_ = w_.IPAR[S::kMaxInnerIterations] < 1 ? 2LL * n_ : w_.IPAR[S::kMaxInnerIterations];
  maxFn_ = maxIt_ * (2LL * n_ + 5);
  lsStartF_ = f_;
  return 0;
}

void InnerMinimisation::EstimateGradient() {
  std::copy(w_.X.begin(), w_.X.begin() + static_cast<std::ptrdiff_t>(n_), trial_.begin());
  FD::Gradient(
      std::span<double>(trial_),
      {.f0 = f_, .scheme = mode_ == 1 ? FD::Scheme::kForward : FD::Scheme::kCentral},
      [&](std::size_t i, double) { return w_.Steps[i]; },
      [&] { return OrvantaNlpSolver::Exchange(w_, trial_); }, g_);
  evals_ += mode_ == 1 ? n_ : 2LL * n_;
}

// The factor learns from the last line search: step T along d, gradients
// gOld before and g after it.
void InnerMinimisation::UpdateFactor() {
  DF_ = lsStartF_ - f_;
  const double gtd = Dot(g_, d_, n_) - gdOld_;
  if (!(gtd > 0 && T_ > 0)) return;
  std::vector<double> z(size_);
  if (T_ * gdOld_ + gtd > 0) {
    // DFP: the step saw more curvature than the model predicts.
    const double t = T_ / (gtd - T_ * gdOld_);
    for (std::size_t i = 0; i < size_; ++i) z[i] = g_[i] + (gtd * t - 1) * gOld_[i];
    ModifyFactor(factor_, n_, z, 1 / (t * gtd * gtd), dmin_);
    ModifyFactor(factor_, n_, gOld_, -t, dmin_);
  } else {
    for (std::size_t i = 0; i < size_; ++i) z[i] = g_[i] - gOld_[i];
    ModifyFactor(factor_, n_, z, 1 / (T_ * gtd), dmin_);
    ModifyFactor(factor_, n_, gOld_, 1 / gdOld_, dmin_);
  }
}

InnerMinimisation::Step InnerMinimisation::Gradient() {
  EstimateGradient();
  if (mode_ == 2) {
    if (!constrained_ && evals_ > 30 && std::fabs(w_.F[0]) < tolCV_ &&
        std::fabs(w_.F[1]) < tolCV_) {
      return Step::End;
    }
    if (evals_ >= maxFn_) {
      result_ = -1;
      return Step::Done;
    }
  }
  if (skipUpdate_) {
    skipUpdate_ = false;
    return Step::Direction;
  }
  if (evals_ >= maxFn_) {
    status_ = 3;
    exitCode_ = 3;
    return multiplierTests_ ? Step::Tests : Step::End;
  }
  UpdateFactor();
  return Step::Direction;
}

InnerMinimisation::Step InnerMinimisation::Direction() {
  ++j_;
  SolveDirection(factor_, n_, g_, d_);
  double U = 0;
  for (std::size_t i = 0; i < size_; ++i) U = std::max(U, std::fabs(d_[i]) / xm_[i]);
  alphaMin_ = U == 0 ? eps_ : eps_ / U;
  const double gd = Dot(g_, d_, n_);
  if (!(gd < 0)) {
    exitCode_ = 2;
    return Step::NoProgress;
  }
  lsStartF_ = f_;
  gOld_ = g_;
  gdOld_ = gd;
  gNormLS_ = std::sqrt(Dot(g_, g_, n_));
  if (LineSearch(gd)) {
    if (j_ >= maxIt_) {
      status_ = 3;
      exitCode_ = 3;
    } else {
      status_ = 0;
    }
  }
  return multiplierTests_ ? Step::Tests : Step::Gradient;
}

bool InnerMinimisation::BudgetSpent() {
  if (evals_ < maxFn_) return false;
  status_ = 3;
  exitCode_ = 3;
  return true;
}

double InnerMinimisation::Trial(double a) {
  for (std::size_t i = 0; i < size_; ++i) trial_[i] = w_.X[i] + a * d_[i];
  ++evals_;
  const double value = OrvantaNlpSolver::Exchange(w_, trial_);
  lastEvalAtX_ = false;
  return value;
}

void InnerMinimisation::Accept(double value) {
  std::copy(trial_.begin(), trial_.end(), w_.X.begin());
  lastEvalAtX_ = true;
  f_ = value;
}

// A quadratic through three values along d; its minimum is taken when it
// lies close enough and does not raise the value.
void InnerMinimisation::Interpolate(double fm, double f0, double fp) {
  bool moved = false;
  const double den = fm + fp - 2 * f0;
  if (den != 0) {
    const double q = (fm - fp) / (2 * den);
    if (std::fabs(q) >= 0.05 && std::fabs(q) < 1) {
      const double fq = Trial(q * alpha_);
      if (fq <= f_) {
        Accept(fq);
        T_ += q * alpha_;
        moved = true;
      }
    }
  }
  if (!moved && !lastEvalAtX_) {
    // Not counted: it only makes the arrays describe x again.
    OrvantaNlpSolver::Penalty(w_);
    lastEvalAtX_ = true;
  }
}

// Doubling while the value falls fast enough. True when the search ended
// with an accepted point, false when the budget ran out.
bool InnerMinimisation::Extend(double fPrev, bool reduction) {
  bool stop = false;
  for (;;) {
    if (reduction || stop) return true;
    if (BudgetSpent()) return false;
    const double fn = Trial(alpha_);
    if (fn >= f_) {
      Interpolate(fPrev, f_, fn);
      return true;
    }
    if (fn + fPrev >= 2 * f_ && 7 * fn + 5 * fPrev > 12 * f_) stop = true;
    T_ += alpha_;
    fPrev = f_;
    Accept(fn);
    alpha_ *= 2;
  }
}

// Along d: doubling while the value falls, halving with a quadratic guess
// while it does not. True when the search finished with a point (which may
// be x itself); false when it gave up on the budget or a step too small.
bool InnerMinimisation::LineSearch(double gd) {
  alpha_ = std::min(1.0, -2 * DF_ / gd);
  // The first trial expects the last search's decrease again, which says
  // nothing of how far the valley lies; and any lower value is taken, so a
  // trial past the nearest valley settles the run in whichever basin it
  // lands in. It moves no variable by more than its size (at least 1);
  // doubling from there goes on only while the value keeps falling.
  for (std::size_t i = 0; i < size_; ++i) {
    const double move = std::fabs(d_[i]) * alpha_;
    const double size = std::max(std::fabs(w_.X[i]), 1.0);
    if (move > size) alpha_ = size / std::fabs(d_[i]);
  }
  T_ = 0;
  bool reduction = false;
  lastEvalAtX_ = true;
  exitCode_ = 1;
  for (;;) {
    if (BudgetSpent()) return false;
    const double ft = Trial(alpha_);
    if (ft < f_) {
      const double fPrev = f_;
      T_ = alpha_;
      Accept(ft);
      return Extend(fPrev, reduction);
    }
    if (alpha_ < alphaMin_) {
      T_ = 0;
      return false;
    }
    if (BudgetSpent()) return false;
    alpha_ /= 2;
    const double fh = Trial(alpha_);
    if (fh < f_) {
      const double fPrev = f_;
      Accept(fh);
      T_ = alpha_;
      Interpolate(fPrev, f_, ft);
      return true;
    }
    double q = ft + f_ > 2 * fh ? (f_ - ft) / (2 * (ft + f_ - 2 * fh)) + 1 : 0.1;
    // A non-finite trial value gives no usable guess; take the smallest
    // reduction instead of a NaN step.
    if (std::isnan(q)) q = 0.1;
    alpha_ = std::max(q, 0.1) * alpha_;
    reduction = true;
  }
}

// How far the multipliers' estimates are from their update; `l` becomes the
// number of equalities and active inequalities.
double InnerMinimisation::MultiplierMeasure(int& l) const {
  using S = OrvantaNlpSolver;
  const int NG = w_.NG(), NH = w_.NH();
  const int NGK = w_.N[S::kInequalityPenalties], NGL = w_.N[S::kInequalityMultipliers],
            NHK = w_.N[S::kEqualityPenalties];
  const IntIndexed<const double> G(w_.G), H(w_.H);
  double sum = 0;
  l = NH;
  for (int jj = 0; jj < NH; ++jj) {
    const double v = 2 * H[NHK + jj] * H[jj];
    sum += v * v;
  }
  for (int i = 0; i < NG; ++i) {
    const double lambda = G[NGL + i];
    const double change = lambda - std::min(0.0, lambda + 2 * G[NGK + i] * G[i]);
    sum += change * change;
    if (lambda != 0) ++l;
  }
  return std::sqrt(sum);
}

InnerMinimisation::Step InnerMinimisation::Tests() {
  // The arrays must describe x: after a search cut short they still hold
  // its last trial point.
  OrvantaNlpSolver::Penalty(w_);
  int l = 0;
  const double M = MultiplierMeasure(l);
  if (j_ == 1) {
    prevMeasure_ = 0;
    if (M != 0) {
      ratio_ = tolUT_ * gNormLS_ / M;
      stagTol_ = M * tolUT_ / 100;
    } else {
      ratio_ = 1;
      stagTol_ = 1e-4;
    }
  }
  if (gNormLS_ <= ratio_ * M && j_ >= l) status_ = 1;
  if (std::fabs(M - prevMeasure_) < stagTol_ && j_ >= l && M != 0) status_ = 2;
  if (T_ < alphaMin_) return Step::NoProgress;
  if (status_ != 0) return Step::End;
  prevMeasure_ = M;
  return Step::Gradient;
}

// Forward differences may be too coarse to see a descent direction; central
// ones get one more try.
InnerMinimisation::Step InnerMinimisation::NoProgress() {
  if (mode_ == 2) return Step::End;
  mode_ = 2;
  skipUpdate_ = true;
  return Step::Gradient;
}

InnerMinimisation::Step InnerMinimisation::End() {
  OrvantaNlpSolver::Penalty(w_);
  ++evals_;
  result_ = exitCode_ == 0 ? -1 : 0;
  return Step::Done;
}

}  // namespace

void OrvantaNlpSolver::FindFD(int NX, const std::vector<double>& x, std::vector<double>& steps) {
  // Twice the square root of eps^0.9: a forward difference's truncation and
  // rounding errors balance near sqrt(eps); the margin suits a penalty
  // function whose values carry some noise of their own.
  static const double kBase = 2 * std::sqrt(std::pow(2.22e-16, 0.9));
  const IntIndexed<const double> at(x);
  const IntIndexed<double> step(steps);
  for (int i = 0; i < NX; ++i) step[i] = (std::fabs(at[i]) + 1) * kBase;
}

void OrvantaNlpSolver::PackIdentity(int NX, std::vector<double>& array, int offset) {
  const IntIndexed<double> packed(array);
  int p = offset;
  for (int i = 0; i < NX; ++i) {
    packed[p++] = 1;
    for (int k = i + 1; k < NX; ++k) packed[p++] = 0;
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
  std::vector<double> xm(CountOf(n));
  for (std::size_t i = 0; i < xm.size(); ++i) {
    const double a = std::fabs(w.X[i]);
    xm[i] = a < 0.001 ? 1 : a;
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
  return InnerMinimisation(w, factor, xm).Run();
}

}  // namespace varkolin
