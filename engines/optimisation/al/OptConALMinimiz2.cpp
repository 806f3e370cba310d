/*
 * Minimises an objective without constraints, using a central finite-difference gradient and
 * either Beale-restarted conjugate gradients (method 1) or a BFGS inverse Hessian kept as a packed
 * lower triangle (any other method). MINIMIZ2 builds one Minimiz2Run, which binds the caller's x,
 * f, iflag and iterations by reference and writes into them as it goes. Each pass saves the point,
 * runs a line search with cubic interpolation along s, scales s to the step taken, and builds the
 * next direction from s and the gradient change y. A single work array holds the direction, the
 * saved point and gradient, and the method's curvature. A run stops on convergence, on the
 * evaluation budget, on a failed first line search, or on a direction that is not downhill.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "engines/kernels/DenseVector.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/optimisation/al/OptConAL.h"

namespace varkolin {
namespace {

// The square root of the double-precision machine epsilon: the central
// difference step that balances truncation against rounding.
constexpr double kGradientStep = 1.4901161193847656e-8;

double Dot(std::span<const double> a, std::span<const double> b) {
  return DenseVector::Dot(a, b);
}

// f(x) and the central-difference gradient; x is restored component by
// component, so the caller's point is unchanged.
double NUMGRAD1(const OptConAL::Objective& objective, OptConAL::Vector& x, std::span<double> g,
                const OptConAL::GradientCounted& gradientCounted) {
  using FD = FiniteDifferenceJacobian;
  // f is taken at the unperturbed point before the differences move x.
  const double f = objective(x);
  // The step for x_j is max(|x_j|, 1) * kGradientStep, so x_j = 100 gets about 1.49e-6. Two
  // evaluations per component plus f give the 2n + 1 charged per gradient.
  FD::Gradient(
      std::span<double>(x.data(), g.size()), {.scheme = FD::Scheme::kCentral},
      [](double xj) { return std::max(std::fabs(xj), 1.0) * kGradientStep; },
      [&] { return objective(x); }, g);
  if (gradientCounted) gradientCounted();
  return f;
}

// Packed lower triangle of the inverse Hessian.
std::size_t Packed(std::size_t i, std::size_t j) {
  // Both orders map to the same slot, so the triangle stands for a symmetric matrix: (2,1) and
  // (1,2) both give 2*3/2 + 1 = 4.
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// One MINIMIZ2 call: the iterate and its gradient, the search direction,
// and the curvature the chosen method keeps.
class Minimiz2Run {
 public:
  // n is clamped to [0, x.size()], so the run never indexes past x. The work array is 5N + 2 for
  // conjugate gradients (s, xs, gs, st, yt, two scalars) or N(N+7)/2 = 3N + N(N+1)/2 for BFGS; N =
  // 4 gives 22 either way.
  Minimiz2Run(const OptConAL::Objective& objective, int method, int n, int maxFun, int& iflag,
              int& iterations, double& f, double eps, OptConAL::Vector& x,
              const OptConAL::Progress& progress, const OptConAL::GradientCounted& gradientCounted)
      : objective_(objective),
        method_(method),
        maxFun_(maxFun),
        iflag_(iflag),
        iterations_(iterations),
        f_(f),
        eps_(eps),
        x_(x),
        progress_(progress),
        gradientCounted_(gradientCounted),
        N_(static_cast<std::size_t>(
            std::clamp(n, 0, static_cast<int>(std::min<std::size_t>(x.size(), 1u << 30))))),
        conjugate_(method == 1),
        g_(N_, 0.0),
        work_(conjugate_ ? 5 * N_ + 2 : N_ * (N_ + 7) / 2, 0.0),
        s_(work_.data(), N_),
        xs_(work_.data() + N_, N_),
        gs_(work_.data() + 2 * N_, N_),
        gradientCost_(2 * static_cast<long long>(N_) + 1),
        nrst_(N_) {
    iflag_ = static_cast<int>(OptConAL::Minimiz2IFLAG::Converged);
    iterations_ = 0;
    if (conjugate_) {
      st_ = std::span<double>(work_.data() + 3 * N_, N_);
      yt_ = std::span<double>(work_.data() + 4 * N_, N_);
      restartY_ = work_.data() + 5 * N_;
      restartS_ = work_.data() + 5 * N_ + 1;
    } else {
      hp_ = std::span<double>(work_.data() + 3 * N_, N_ * (N_ + 1) / 2);
    }
  }

  // Each pass fixes its start and direction before the line search, so a restart must recompute
  // the gradient before SavePoint uses it.
  void Run() {
    for (;;) {
      if (restart_) {
        StartAlongSteepestDescent();
        // A point that already meets the test returns with f at x and zero iterations.
        if (ConvergedReached()) return;
      }
      ++iterations_;
      SavePoint();
      double alpha = InitialStep();
      const LineSearch outcome = SearchLine(alpha);
      if (outcome == LineSearch::kStopped) return;
      // SearchLine has put x back at the last accepted point; the restart recomputes its gradient.
      if (outcome == LineSearch::kRestart) continue;
      if (progress_) progress_(f_, std::sqrt(Dot(g_, g_)), snorm_, alpha);
      if (ConvergedReached()) return;
      TakeStep(alpha);
      if (conjugate_) {
        UpdateConjugateDirection();
      } else {
        UpdateVariableMetricDirection();
      }
      firstAfterStart_ = false;
      // A direction with a positive slope cannot be searched downhill, so the run gives up instead
      // of stepping uphill.
      if (Dot(g_, s_) > 0) {
        iflag_ = static_cast<int>(OptConAL::Minimiz2IFLAG::SearchVectorFailure);
        return;
      }
    }
  }

 private:
  enum class LineSearch { kAccepted, kRestart, kStopped };

  void Gradient() {
    f_ = NUMGRAD1(objective_, x_, g_, gradientCounted_);
    nfun_ += gradientCost_;
  }

  bool ConvergedReached() const {
    const double xx = Dot(x_, x_);
    // Relative test: with eps = 1e-6 and |x| = 10 the run stops once |g| <= 1e-5.
    return Dot(g_, g_) <= eps_ * eps_ * std::max(1.0, xx);
  }

  void StartAlongSteepestDescent() {
    Gradient();
    for (std::size_t i = 0; i < N_; ++i) s_[i] = -g_[i];
    nrst_ = N_;
    firstAfterStart_ = true;
    restart_ = false;
  }

  void SavePoint() {
    dg0_ = Dot(g_, s_);
    std::copy(x_.begin(), x_.begin() + static_cast<std::ptrdiff_t>(N_), xs_.begin());
    std::copy(g_.begin(), g_.end(), gs_.begin());
    f0_ = f_;
    snorm_ = std::sqrt(Dot(s_, s_));
  }

  double InitialStep() const {
    // s = -g here, so this alpha makes the first trial step exactly length 1.
    if (firstAfterStart_) return 1 / std::sqrt(Dot(g_, g_));
    if (method_ == 2 || !(alphaPrev_ > 0) || nrst_ == 1) return 1;
    // Scales the previous step by the ratio of old to new slopes, aiming for a similar first-order
    // decrease.
    return alphaPrev_ * dgPrev_ / dg0_;
  }

  LineSearch SearchLine(double& alpha);
  void TakeStep(double alpha);
  void UpdateConjugateDirection();
  void UpdateVariableMetricDirection();

  const OptConAL::Objective& objective_;
  const int method_;
  const int maxFun_;
  int& iflag_;
  int& iterations_;
  double& f_;
  const double eps_;
  OptConAL::Vector& x_;
  const OptConAL::Progress& progress_;
  const OptConAL::GradientCounted& gradientCounted_;
  const std::size_t N_;
  const bool conjugate_;  // Beale's restarted conjugate gradients, else BFGS

  OptConAL::Vector g_;
  // One work array: direction, saved point, saved gradient, then either the
  // restart pair with its two scalars or the packed inverse Hessian. After a
  // step is accepted the saved-point slot is free and holds H*y, and the
  // saved-gradient slot takes y.
  OptConAL::Vector work_;
  std::span<double> s_, xs_, gs_;
  std::span<double> st_, yt_, hp_;
  double* restartY_ = nullptr;
  double* restartS_ = nullptr;

  // Charged once per evaluation of f plus its gradient, since every trial point calls Gradient.
  const long long gradientCost_;  // evaluations per gradient
  long long nfun_ = 0;
  bool restart_ = true;
  bool firstAfterStart_ = true;
  // Set to N at a restart so the next conjugate update stores a fresh restart pair.
  std::size_t nrst_;  // steps since the last restart pair
  double alphaPrev_ = 0;
  double dgPrev_ = 0;
  // The saved point's value, slope along s and the length of s.
  double f0_ = 0, dg0_ = 0, snorm_ = 0;
  double ggSaved_ = 0;  // the new gradient against the saved one
};

// Line search from the saved point along s.
Minimiz2Run::LineSearch Minimiz2Run::SearchLine(double& alpha) {
  // The previous trial (step, value, slope), starting at the saved point with step 0.
  double ap = 0, fp = f0_, dp = dg0_;
  for (;;) {
    // A step below 1e-20 in length has stalled; right after a restart nothing better is left to
    // try.
    if (alpha * snorm_ <= 1e-20) {
      if (firstAfterStart_) {
        iflag_ = static_cast<int>(OptConAL::Minimiz2IFLAG::LineSearchFailure);
        return LineSearch::kStopped;
      }
      // Start over along the steepest descent from the last accepted point.
      std::copy(xs_.begin(), xs_.end(), x_.begin());
      restart_ = true;
      return LineSearch::kRestart;
    }
    for (std::size_t i = 0; i < N_; ++i) x_[i] = xs_[i] + alpha * s_[i];
    Gradient();
    // Checked after the evaluation, so nfun_ may overshoot maxFun by up to one gradient cost.
    if (nfun_ > maxFun_) {
      iflag_ = static_cast<int>(OptConAL::Minimiz2IFLAG::MaxFuncEvals);
      return LineSearch::kStopped;
    }
    const double dg = Dot(g_, s_);
    if (f_ > f0_ && dg < 0) {
      // Uphill yet still descending: the step overshot a hump; retry far
      // shorter from the saved point.
      alpha /= 3;
      ap = 0;
      fp = f0_;
      dp = dg0_;
      continue;
    }
    // Sufficient decrease with factor 1e-4, plus a curvature test that the slope fell to at most
    // 0.9 of the initial slope in size.
    if (f_ <= f0_ + 1e-4 * alpha * dg0_ && std::fabs(dg / dg0_) <= 0.9)
      return LineSearch::kAccepted;

    // ac minimises the cubic fitted to the values and slopes at the two trial steps ap and alpha.
    const double z = 3 * (fp - f_) / (alpha - ap) + dp + dg;
    const double w = std::sqrt(std::max(z * z - dp * dg, 0.0));
    const double ac = alpha - (alpha - ap) * (dg + w - z) / (dg - dp + 2 * w);
    const double lo = std::min(alpha, ap);
    const double hi = std::max(alpha, ap);
    double next;
    // Slopes of the same sign: both positive puts the minimum below lo, so ac is used inside (0,
    // 0.99 lo) or lo is halved; both negative extrapolates to at least 2 hi. Opposite signs
    // bracket it, so ac must lie inside the bracket or the midpoint is used.
    if (dg / dp > 0) {
      if (dg > 0) {
        next = (0 < ac && ac < 0.99 * lo) ? ac : 0.5 * lo;
      } else {
        next = ac > 1.01 * hi ? ac : 2 * hi;
      }
    } else {
      next = (1.01 * lo <= ac && ac <= 0.99 * hi) ? ac : (alpha + ap) / 2;
    }
    ap = alpha;
    fp = f_;
    dp = dg;
    alpha = next;
  }
}

// s becomes the step taken, and the saved-gradient slot y = g - g_saved.
void Minimiz2Run::TakeStep(double alpha) {
  for (std::size_t i = 0; i < N_; ++i) s_[i] *= alpha;
  alphaPrev_ = alpha;
  dgPrev_ = dg0_;
  // Taken before gs is overwritten with y, since it needs the saved gradient.
  ggSaved_ = Dot(g_, gs_);
  for (std::size_t i = 0; i < N_; ++i) gs_[i] = g_[i] - gs_[i];  // y
}

void Minimiz2Run::UpdateConjugateDirection() {
  std::span<const double> y = gs_;
  std::span<double> u = xs_;
  const std::size_t N = N_;
  // When successive gradients are far from orthogonal (|g.g_saved| > 0.2 |g|^2), a new restart
  // pair is forced.
  if (std::fabs(ggSaved_) > 0.2 * Dot(g_, g_)) nrst_ = N;
  const bool beale = nrst_ == N;
  if (beale) {
    std::copy(s_.begin(), s_.end(), st_.begin());
    std::copy(y.begin(), y.end(), yt_.begin());
    *restartY_ = Dot(yt_, yt_);
    *restartS_ = Dot(st_, yt_);
  }
  const double Y = *restartY_;
  const double S = *restartS_;
  // The direction applies to -g a memoryless BFGS inverse scaled by gamma = s_t.y_t / y_t.y_t
  // around the restart pair (st, yt).
  const double gamma = S / Y;
  const double stg = Dot(st_, g_);
  const double a = -stg / Y;
  const double b = 2 * stg / S - Dot(yt_, g_) / Y;
  double r1 = 0, r2 = 0;
  // Between restarts a second update with the latest s and y is layered on, with u = H_t y kept in
  // the free saved-point slot.
  if (!beale) {
    const double sty = Dot(st_, y);
    const double p = -sty / Y;
    const double q = 2 * sty / S - Dot(yt_, y) / Y;
    for (std::size_t i = 0; i < N; ++i) u[i] = gamma * y[i] + p * yt_[i] + q * st_[i];
    const double v = Dot(y, u);
    const double sg = Dot(s_, g_);
    r1 = -sg / gamma;
    r2 = (1 + v / gamma) * sg / gamma - Dot(u, g_) / gamma;
  }
  for (std::size_t i = 0; i < N; ++i) {
    double d = -gamma * g_[i] - a * yt_[i] - b * st_[i];
    if (!beale) d -= r1 * u[i] + r2 * s_[i];
    s_[i] = d;
  }
  if (beale) nrst_ = 0;
  ++nrst_;
}

void Minimiz2Run::UpdateVariableMetricDirection() {
  std::span<const double> y = gs_;
  std::span<double> u = xs_;
  std::span<double> s = s_, hp = hp_;
  const std::size_t N = N_;
  const double sy = Dot(s, y);
  // After a restart H starts as (s.y / y.y) times the identity, matching the scale of the step
  // just taken.
  if (firstAfterStart_) {
    const double diagonal = sy / Dot(y, y);
    std::fill(hp.begin(), hp.end(), 0.0);
    for (std::size_t i = 0; i < N; ++i) hp[Packed(i, i)] = diagonal;
  }
  for (std::size_t i = 0; i < N; ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < N; ++j) sum += hp[Packed(i, j)] * y[j];
    u[i] = sum;
  }
  const double yhy = Dot(y, u);
  // Standard BFGS inverse update; only j <= i is written because the packed triangle serves both
  // halves.
  const double factor = (1 + yhy / sy) / sy;
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      hp[Packed(i, j)] += factor * s[i] * s[j] - (u[i] * s[j] + s[i] * u[j]) / sy;
    }
  }
  // New direction -H g, with H read through Packed.
  for (std::size_t i = 0; i < N; ++i) {
    double sum = 0;
    for (std::size_t j = 0; j < N; ++j) sum += hp[Packed(i, j)] * g_[j];
    s[i] = -sum;
  }
}

}  // namespace

void OptConAL::MINIMIZ2(const Objective& objective, int method, int n, int maxFun, int& iflag,
                        int& iterations, double& f, double eps, Vector& x, const Progress& progress,
                        const GradientCounted& gradientCounted) {
  // The results reach the caller only through the reference arguments the run writes.
  Minimiz2Run(objective, method, n, maxFun, iflag, iterations, f, eps, x, progress, gradientCounted)
      .Run();
}

}  // namespace varkolin
