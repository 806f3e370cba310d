/*
 * Keeps sorted copies of the points and evaluates the piecewise-linear curve through them, holding
 * the end values outside their range.
 */
#include "engines/regression/LinearInterpolation.h"

#include <algorithm>
#include <stdexcept>

#include "engines/regression/InterpolationInput.h"

namespace varkolin {

LinearInterpolation::LinearInterpolation(const std::vector<double>& xValues,
                                         const std::vector<double>& yValues)
    : x_(xValues), y_(yValues) {
  InterpolationInput::RequireSameLength(x_, y_);
  if (x_.size() < 2) {
    throw std::invalid_argument("At least 2 data points are required for Linear interpolation.");
  }
  InterpolationInput::SortTogether(x_, y_);
  n_ = static_cast<int>(x_.size());
}

double LinearInterpolation::Interpolate(double x) const {
  // This is the index of the first point with x_ >= x: n_ means past the last point and 0 means at
  // or before the first.
  const int k = static_cast<int>(std::lower_bound(x_.begin(), x_.end(), x) - x_.begin());
  if (k > n_ - 1) return y_[n_ - 1];
  if (k == 0) return y_[0];
  const int i = k - 1;
  const double dx = x - x_[i];
  if (dx == 0.0) return y_[k];
  // Points (1,10) and (3,30) at x = 2 give k = 1, dx = 1 and 10 + 20·1/2 = 20.
  return y_[i] + (y_[k] - y_[i]) * dx / (x_[k] - x_[i]);
}

}  // namespace varkolin
