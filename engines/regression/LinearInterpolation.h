#pragma once

#include <vector>

namespace varkolin {

// Piecewise-linear interpolant of a table of points (0-based); constant
// beyond the first and last point.
class LinearInterpolation {
 public:
  // Sorts copies of the points by x. Throws std::invalid_argument on arrays
  // of different lengths or fewer than 2 points.
  LinearInterpolation(const std::vector<double>& xValues, const std::vector<double>& yValues);

  double Interpolate(double x) const;

 private:
  std::vector<double> x_;
  std::vector<double> y_;
  int n_ = 0;
};

}  // namespace varkolin
