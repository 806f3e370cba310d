/*
 * Fits a cubic spline through sorted points. The constructor copies and checks the arrays, and
 * CalculateCoefficients solves a tridiagonal system for the second-derivative terms c, with both
 * ends pinned to 0, then derives a, b and d from them. Interpolate finds the segment by binary
 * search and evaluates its cubic in Horner form.
 */
#include "engines/regression/ConstrainedCubicSpline.h"

#include <cmath>
#include <stdexcept>

#include "engines/regression/InterpolationInput.h"

namespace varkolin {

ConstrainedCubicSpline::ConstrainedCubicSpline(const std::vector<double>& xValues,
                                               const std::vector<double>& yValues)
    : x_(xValues), y_(yValues) {
  InterpolationInput::RequireSameLength(x_, y_);
  if (x_.size() < 2) {
    throw std::invalid_argument(
        "At least 2 data points are required for constrained cubic spline interpolation.");
  }
  CalculateCoefficients();
}

void ConstrainedCubicSpline::CalculateCoefficients() {
  const int n = static_cast<int>(x_.size());
  // h[i] is the width of segment i; n points give n - 1 segments.
  std::vector<double> h(n - 1);
  for (int i = 0; i < n - 1; ++i) h[i] = x_[i + 1] - x_[i];
  std::vector<double> alpha(n, 0.0);
  for (int i = 1; i < n - 1; ++i) {
    alpha[i] = 3.0 / h[i] * (y_[i + 1] - y_[i]) - 3.0 / h[i - 1] * (y_[i] - y_[i - 1]);
  }
  // Tridiagonal sweep for the second-derivative coefficients; the natural
  // ends fix c at both ends to 0.
  std::vector<double> l(n, 0.0);
  std::vector<double> mu(n, 0.0);
  std::vector<double> z(n, 0.0);
  // l[0] = 1 with mu[0] = z[0] = 0 makes the back sweep give c[0] = 0.
  l[0] = 1.0;
  for (int i = 1; i < n - 1; ++i) {
    l[i] = 2.0 * (x_[i + 1] - x_[i - 1]) - h[i - 1] * mu[i - 1];
    mu[i] = h[i] / l[i];
    z[i] = (alpha[i] - h[i - 1] * z[i - 1]) / l[i];
  }
  l[n - 1] = 1.0;
  z[n - 1] = 0.0;
  a_.assign(n, 0.0);
  b_.assign(n - 1, 0.0);
  c_.assign(n, 0.0);
  d_.assign(n - 1, 0.0);
  c_[n - 1] = 0.0;
  // Back substitution from the right end; with n = 2 there is no interior row, so c stays 0 at
  // both ends, d is 0 and b[0] is the straight-line slope.
  for (int j = n - 2; j >= 0; --j) {
    c_[j] = z[j] - mu[j] * c_[j + 1];
    b_[j] = (y_[j + 1] - y_[j]) / h[j] - h[j] * (c_[j + 1] + 2.0 * c_[j]) / 3.0;
    d_[j] = (c_[j + 1] - c_[j]) / (3.0 * h[j]);
    a_[j] = y_[j];
  }
  a_[n - 1] = y_[n - 1];
}

double ConstrainedCubicSpline::Interpolate(double x) const {
  const int n = static_cast<int>(x_.size());
  if (x <= x_[0]) return y_[0];
  if (x >= x_[n - 1]) return y_[n - 1];
  int lo = 0;
  int hi = n - 1;
  // Finds the first point above x, so an x equal to an interior point uses the segment that starts
  // there; e.g. x_ = {0, 1, 2} and x = 1.5 give lo = 2, j = 1 and s = 0.5.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (x < x_[mid]) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const int j = lo - 1;
  // Only NaN (in x or in the table) can leave the segment range.
  if (j < 0 || j > n - 2 || x != x) return std::nan("");
  const double s = x - x_[j];
  return a_[j] + (b_[j] + (c_[j] + d_[j] * s) * s) * s;
}

}  // namespace varkolin
