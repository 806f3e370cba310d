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
  const double f = objective(x);
  double up = 0, down = 0;
  FD::Compute(
      std::span<double>(x.data(), g.size()), {}, {&up, 1}, {&down, 1},
      {.scheme = FD::Scheme::kCentral},
      [](double xj) { return std::max(std::fabs(xj), 1.0) * kGradientStep; },
      [&](std::span<double> out) {
        out[0] = objective(x);
        return true;
      },
      [&](std::size_t, std::size_t j, double d) {
        g[j] = d;
        return true;
      });
  if (gradientCounted) gradientCounted();
  return f;
}

// Packed lower triangle of the inverse Hessian.
std::size_t Packed(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

}  // namespace

void OptConAL::MINIMIZ2(const Objective& objective, int method, int n, int maxFun, int& iflag,
                        int& iterations, double& f, double eps, Vector& x, const Progress& progress,
                        const GradientCounted& gradientCounted) {
  iflag = static_cast<int>(Minimiz2IFLAG::Converged);
  iterations = 0;
  const std::size_t N = static_cast<std::size_t>(
      std::clamp(n, 0, static_cast<int>(std::min<std::size_t>(x.size(), 1u << 30))));
  const bool conjugate = method == 1;

  // One work array: direction, saved point, saved gradient, then either the
  // restart pair with its two scalars or the packed inverse Hessian. After a
  // step is accepted the saved-point slot is free and holds H*y, and the
  // saved-gradient slot takes y.
  Vector g(N, 0.0);
  Vector work(conjugate ? 5 * N + 2 : N * (N + 7) / 2, 0.0);
  std::span<double> s(work.data(), N);
  std::span<double> xs(work.data() + N, N);
  std::span<double> gs(work.data() + 2 * N, N);
  std::span<double> st, yt, hp;
  double* restartY = nullptr;
  double* restartS = nullptr;
  if (conjugate) {
    st = std::span<double>(work.data() + 3 * N, N);
    yt = std::span<double>(work.data() + 4 * N, N);
    restartY = work.data() + 5 * N;
    restartS = work.data() + 5 * N + 1;
  } else {
    hp = std::span<double>(work.data() + 3 * N, N * (N + 1) / 2);
  }

  const long long gradientCost = 2 * static_cast<long long>(N) + 1;
  long long nfun = 0;
  auto gradient = [&] {
    f = NUMGRAD1(objective, x, g, gradientCounted);
    nfun += gradientCost;
  };
  auto converged = [&] {
    const double xx = Dot(x, x);
    return Dot(g, g) <= eps * eps * std::max(1.0, xx);
  };

  bool restart = true;
  bool firstAfterStart = true;
  std::size_t nrst = N;
  double alphaPrev = 0;
  double dgPrev = 0;
  for (;;) {
    if (restart) {
      gradient();
      for (std::size_t i = 0; i < N; ++i) s[i] = -g[i];
      nrst = N;
      firstAfterStart = true;
      restart = false;
      if (converged()) return;
    }

    ++iterations;
    const double dgStart = Dot(g, s);
    double alpha;
    if (firstAfterStart) {
      alpha = 1 / std::sqrt(Dot(g, g));
    } else if (method == 2 || !(alphaPrev > 0) || nrst == 1) {
      alpha = 1;
    } else {
      alpha = alphaPrev * dgPrev / dgStart;
    }
    std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(N), xs.begin());
    std::copy(g.begin(), g.end(), gs.begin());
    const double f0 = f;
    const double dg0 = dgStart;
    const double snorm = std::sqrt(Dot(s, s));

    // Line search from the saved point along s.
    double ap = 0, fp = f0, dp = dg0;
    for (;;) {
      if (alpha * snorm <= 1e-20) {
        if (firstAfterStart) {
          iflag = static_cast<int>(Minimiz2IFLAG::LineSearchFailure);
          return;
        }
        // Start over along the steepest descent from the last accepted point.
        std::copy(xs.begin(), xs.end(), x.begin());
        restart = true;
        break;
      }
      for (std::size_t i = 0; i < N; ++i) x[i] = xs[i] + alpha * s[i];
      gradient();
      if (nfun > maxFun) {
        iflag = static_cast<int>(Minimiz2IFLAG::MaxFuncEvals);
        return;
      }
      const double dg = Dot(g, s);
      if (f > f0 && dg < 0) {
        // Uphill yet still descending: the step overshot a hump; retry far
        // shorter from the saved point.
        alpha /= 3;
        ap = 0;
        fp = f0;
        dp = dg0;
        continue;
      }
      if (f <= f0 + 1e-4 * alpha * dg0 && std::fabs(dg / dg0) <= 0.9) break;

      const double z = 3 * (fp - f) / (alpha - ap) + dp + dg;
      const double w = std::sqrt(std::max(z * z - dp * dg, 0.0));
      const double ac = alpha - (alpha - ap) * (dg + w - z) / (dg - dp + 2 * w);
      const double lo = std::min(alpha, ap);
      const double hi = std::max(alpha, ap);
      double next;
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
      fp = f;
      dp = dg;
      alpha = next;
    }
    if (restart) continue;

    if (progress) progress(f, std::sqrt(Dot(g, g)), snorm, alpha);
    if (converged()) return;
    for (std::size_t i = 0; i < N; ++i) s[i] *= alpha;
    alphaPrev = alpha;
    dgPrev = dg0;

    const double ggSaved = Dot(g, gs);
    for (std::size_t i = 0; i < N; ++i) gs[i] = g[i] - gs[i];  // y
    std::span<const double> y = gs;
    std::span<double> u = xs;
    if (conjugate) {
      if (std::fabs(ggSaved) > 0.2 * Dot(g, g)) nrst = N;
      const bool beale = nrst == N;
      if (beale) {
        std::copy(s.begin(), s.end(), st.begin());
        std::copy(y.begin(), y.end(), yt.begin());
        *restartY = Dot(yt, yt);
        *restartS = Dot(st, yt);
      }
      const double Y = *restartY;
      const double S = *restartS;
      const double gamma = S / Y;
      const double stg = Dot(st, g);
      const double a = -stg / Y;
      const double b = 2 * stg / S - Dot(yt, g) / Y;
      double r1 = 0, r2 = 0;
      if (!beale) {
        const double sty = Dot(st, y);
        const double p = -sty / Y;
        const double q = 2 * sty / S - Dot(yt, y) / Y;
        for (std::size_t i = 0; i < N; ++i) u[i] = gamma * y[i] + p * yt[i] + q * st[i];
        const double v = Dot(y, u);
        const double sg = Dot(s, g);
        r1 = -sg / gamma;
        r2 = (1 + v / gamma) * sg / gamma - Dot(u, g) / gamma;
      }
      for (std::size_t i = 0; i < N; ++i) {
        double d = -gamma * g[i] - a * yt[i] - b * st[i];
        if (!beale) d -= r1 * u[i] + r2 * s[i];
        s[i] = d;
      }
      if (beale) nrst = 0;
      ++nrst;
    } else {
      const double sy = Dot(s, y);
      if (firstAfterStart) {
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
      const double factor = (1 + yhy / sy) / sy;
      for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
          hp[Packed(i, j)] += factor * s[i] * s[j] - (u[i] * s[j] + s[i] * u[j]) / sy;
        }
      }
      for (std::size_t i = 0; i < N; ++i) {
        double sum = 0;
        for (std::size_t j = 0; j < N; ++j) sum += hp[Packed(i, j)] * g[j];
        s[i] = -sum;
      }
    }
    firstAfterStart = false;

    if (Dot(g, s) > 0) {
      iflag = static_cast<int>(Minimiz2IFLAG::SearchVectorFailure);
      return;
    }
  }
}

}  // namespace varkolin
