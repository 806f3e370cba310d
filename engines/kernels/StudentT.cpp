#include "engines/kernels/StudentT.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = 1e-300;

// ln Γ(a + ½) − ln Γ(a). For large a both terms are huge and their
// difference would keep only the digits left after the cancellation, so
// the asymptotic series of the difference itself is used there (its
// truncation error is below 1e-16 from a = 25 on).
double LogGammaHalfStep(double a) {
  if (a < 25.0) return StudentT::LogGamma(a + 0.5) - StudentT::LogGamma(a);
  const double r = 1.0 / a;
  const double r2 = r * r;
  return 0.5 * std::log(a) - r / 8.0 + r * r2 / 192.0 - r * r2 * r2 / 640.0 +
         17.0 * r * r2 * r2 * r2 / 14336.0;
}

// ln B(a, b) with the large-a form for b = ½ (the only case of the t
// distribution that needs many digits at many degrees of freedom).
double LogBeta(double a, double b) {
  if (b == 0.5) return 0.5 * std::log(std::numbers::pi) - LogGammaHalfStep(a);
  if (a == 0.5) return 0.5 * std::log(std::numbers::pi) - LogGammaHalfStep(b);
  return StudentT::LogGamma(a) + StudentT::LogGamma(b) - StudentT::LogGamma(a + b);
}

// Continued fraction of I_x(a, b), modified Lentz; converges quickly for
// x < (a + 1)/(a + b + 2), in about √max(a, b) terms at worst.
double BetaContinuedFraction(double a, double b, double x) {
  const double qab = a + b;
  const double qap = a + 1.0;
  const double qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 - qab * x / qap;
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  const int limit = 200 + static_cast<int>(20.0 * std::sqrt(std::max(a, b)));
  for (int m = 1; m <= limit; ++m) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < 1e-16) break;
  }
  return h;
}

// I_x(a, b) given both x and y = 1 − x, each computed without cancellation
// by the caller, and ln B(a, b), which a caller evaluating many x at one
// (a, b) computes once.
double IncompleteBeta(double a, double b, double x, double y, double logBeta) {
  if (x <= 0.0) return 0.0;
  if (y <= 0.0) return 1.0;
  const double front = std::exp(a * std::log(x) + b * std::log(y) - logBeta);
  if (x < (a + 1.0) / (a + b + 2.0)) return front * BetaContinuedFraction(a, b, x) / a;
  return 1.0 - front * BetaContinuedFraction(b, a, y) / b;
}

// P(|T| > t) given ln B(ν/2, ½).
double Tail(double t, double dof, double logBeta) {
  const double t2 = t * t;
  if (std::isinf(t2)) return 0.0;
  // P(|T| > t) = I_{ν/(ν+t²)}(ν/2, ½); both arguments formed without 1 − x.
  const double x = dof / (dof + t2);
  const double y = t2 / (dof + t2);
  return IncompleteBeta(dof / 2.0, 0.5, x, y, logBeta);
}

// The critical value is defined as the result of bisecting the computed tail
// down to neighbouring doubles (from the bracket [0, 1], doubled upwards
// until it holds the root). Tail values near the root carry rounding noise,
// so the computed tail need not be monotone from one double to the next and
// another search could stop at another crossing. To return exactly that
// double the bisection is replayed step by step; a step whose point lies at
// or below `surelyAbove` (or at or above `surelyBelow`) has a known outcome
// and is not evaluated.
double ReplayBisection(double alpha, double dof, double logBeta, double surelyAbove,
                       double surelyBelow) {
  const auto tailAbove = [&](double t) {
    if (t <= surelyAbove) return true;
    if (t >= surelyBelow) return false;
    return Tail(t, dof, logBeta) > alpha;
  };
  double lo = 0.0;
  double hi = 1.0;
  // The tail falls from 1 at t = 0; widen until it is below the target.
  while (tailAbove(hi)) {
    lo = hi;
    hi *= 2.0;
    if (hi > 1e300) return std::numeric_limits<double>::infinity();
  }
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (tailAbove(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

// Standard normal upper quantile for 0 < p ≤ ½ (rational approximation,
// absolute error below 4.5e-4): only a starting point for Newton.
double NormalUpperQuantile(double p) {
  const double s = std::sqrt(-2.0 * std::log(p));
  return s - (2.515517 + s * (0.802853 + s * 0.010328)) /
                 (1.0 + s * (1.432788 + s * (0.189269 + s * 0.001308)));
}

// A starting t for Newton: exact for ν = 1 and 2, a Cornish–Fisher
// expansion about the normal quantile otherwise.
double StartingT(double confidence, double alpha, double dof) {
  if (dof == 1.0) return std::tan(0.5 * std::numbers::pi * confidence);
  if (dof == 2.0) return confidence * std::sqrt(2.0 / (alpha * (1.0 + confidence)));
  const double z = NormalUpperQuantile(0.5 * alpha);
  const double z2 = z * z;
  const double g1 = (z2 + 1.0) * z / 4.0;
  const double g2 = ((5.0 * z2 + 16.0) * z2 + 3.0) * z / 96.0;
  const double g3 = (((3.0 * z2 + 19.0) * z2 + 17.0) * z2 - 15.0) * z / 384.0;
  const double g4 =
      ((((79.0 * z2 + 776.0) * z2 + 1482.0) * z2 - 1920.0) * z2 - 945.0) * z / 92160.0;
  const double r = 1.0 / dof;
  return z + r * (g1 + r * (g2 + r * (g3 + r * g4)));
}

// Finds an interval around the root of the computed tail outside of which
// every bisection step has a known outcome, so that ReplayBisection
// evaluates only the few steps inside it. Returns false when it cannot
// (the caller then replays with nothing known).
bool BracketRoot(double confidence, double alpha, double dof, double logBeta, double& surelyAbove,
                 double& surelyBelow) {
  if (!(dof <= 1e8)) return false;
  // Bound on the t-dependent relative rounding error of the computed tail:
  // the continued fraction contributes a few ulps per term and ν/2 · ln x
  // amplifies the rounding of x by ν/2. Generous, since a larger bound only
  // costs a few more evaluations.
  const double noise = std::numeric_limits<double>::epsilon() * (1024.0 + 8.0 * dof);
  const double logDensityScale = -0.5 * std::log(dof) - logBeta;
  const auto density = [&](double t) {
    return std::exp(-0.5 * (dof + 1.0) * std::log1p(t * t / dof) + logDensityScale);
  };

  // Safeguarded Newton on tail(t) = alpha; the tail is convex for t > 0,
  // so Newton from below the root climbs to it monotonically.
  double lo = 0.0;
  double hi = std::numeric_limits<double>::infinity();
  double t = StartingT(confidence, alpha, dof);
  if (!(t > 0.0) || !std::isfinite(t)) t = 1.0;
  double slope = 0.0;
  bool converged = false;
  for (int i = 0; i < 100 && !converged; ++i) {
    const double tail = Tail(t, dof, logBeta);
    if (tail > alpha) {
      lo = t;
    } else {
      hi = t;
    }
    slope = 2.0 * density(t);
    double next = t + (tail - alpha) / slope;
    if (!(next > lo && next < hi)) next = std::isinf(hi) ? 2.0 * t : 0.5 * (lo + hi);
    if (!std::isfinite(next)) return false;
    const double window = 4.0 * noise * alpha / slope;
    converged = std::fabs(next - t) <= 0.25 * window;
    t = next;
  }
  if (!converged || !(slope > 0.0) || !std::isfinite(slope)) return false;

  // Certify: computed(a) > alpha (1 + 3·noise) makes every computed(t) with
  // t < a exceed alpha, since the true tail only falls; likewise below b.
  double delta = std::max(4.0 * noise * alpha / slope, 4.0 * (std::nextafter(t, hi) - t));
  for (int attempt = 0; attempt < 20; ++attempt, delta *= 4.0) {
    const double a = t - delta;
    const double b = t + delta;
    if (!(a > 0.0)) return false;
    if (Tail(a, dof, logBeta) > alpha * (1.0 + 3.0 * noise) &&
        Tail(b, dof, logBeta) < alpha * (1.0 - 3.0 * noise)) {
      surelyAbove = a;
      surelyBelow = b;
      return true;
    }
  }
  return false;
}

}  // namespace

double StudentT::LogGamma(double x) {
  if (!(x > 0.0)) return kNaN;
  if (x < 0.5) {
    // Reflection keeps the Lanczos sum in its accurate range.
    return std::log(std::numbers::pi / std::sin(std::numbers::pi * x)) - LogGamma(1.0 - x);
  }
  static constexpr double kCoefficients[9] = {
      0.99999999999980993,  676.5203681218851,     -1259.1392167224028,
      771.32342877765313,   -176.61502916214059,   12.507343278686905,
      -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7};
  const double z = x - 1.0;
  double sum = kCoefficients[0];
  for (int i = 1; i < 9; ++i) sum += kCoefficients[i] / (z + i);
  const double t = z + 7.5;
  return 0.5 * std::log(2.0 * std::numbers::pi) + (z + 0.5) * std::log(t) - t + std::log(sum);
}

double StudentT::RegularizedIncompleteBeta(double a, double b, double x) {
  if (!(a > 0.0) || !(b > 0.0) || !(x >= 0.0) || !(x <= 1.0)) return kNaN;
  return IncompleteBeta(a, b, x, 1.0 - x, LogBeta(a, b));
}

double StudentT::TwoSidedTail(double t, double dof) {
  if (!(dof > 0.0) || std::isnan(t)) return kNaN;
  return Tail(t, dof, LogBeta(dof / 2.0, 0.5));
}

double StudentT::TwoSidedCritical(double confidence, double dof) {
  if (!(dof > 0.0) || !(confidence > 0.0) || !(confidence < 1.0)) return kNaN;
  const double alpha = 1.0 - confidence;
  const double logBeta = LogBeta(dof / 2.0, 0.5);
  double surelyAbove = -1.0;
  double surelyBelow = std::numeric_limits<double>::infinity();
  if (!BracketRoot(confidence, alpha, dof, logBeta, surelyAbove, surelyBelow)) {
    surelyAbove = -1.0;
    surelyBelow = std::numeric_limits<double>::infinity();
  }
  return ReplayBisection(alpha, dof, logBeta, surelyAbove, surelyBelow);
}

}  // namespace varkolin
