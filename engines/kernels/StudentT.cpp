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
// by the caller.
double IncompleteBeta(double a, double b, double x, double y) {
  if (x <= 0.0) return 0.0;
  if (y <= 0.0) return 1.0;
  const double front = std::exp(a * std::log(x) + b * std::log(y) - LogBeta(a, b));
  if (x < (a + 1.0) / (a + b + 2.0)) return front * BetaContinuedFraction(a, b, x) / a;
  return 1.0 - front * BetaContinuedFraction(b, a, y) / b;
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
  return IncompleteBeta(a, b, x, 1.0 - x);
}

double StudentT::TwoSidedTail(double t, double dof) {
  if (!(dof > 0.0) || std::isnan(t)) return kNaN;
  const double t2 = t * t;
  if (std::isinf(t2)) return 0.0;
  // P(|T| > t) = I_{ν/(ν+t²)}(ν/2, ½); both arguments formed without 1 − x.
  const double x = dof / (dof + t2);
  const double y = t2 / (dof + t2);
  return IncompleteBeta(dof / 2.0, 0.5, x, y);
}

double StudentT::TwoSidedCritical(double confidence, double dof) {
  if (!(dof > 0.0) || !(confidence > 0.0) || !(confidence < 1.0)) return kNaN;
  const double alpha = 1.0 - confidence;
  double lo = 0.0;
  double hi = 1.0;
  // The tail falls from 1 at t = 0; widen until it is below the target.
  while (TwoSidedTail(hi, dof) > alpha) {
    lo = hi;
    hi *= 2.0;
    if (hi > 1e300) return std::numeric_limits<double>::infinity();
  }
  // Bisection down to neighbouring doubles: the tail is monotone, so this
  // finds the root as exactly as the tail itself is computed.
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (TwoSidedTail(mid, dof) > alpha) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

}  // namespace varkolin
