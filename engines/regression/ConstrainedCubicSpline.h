#pragma once

#include <vector>

namespace varkolin {

// Cubic spline with natural end conditions (zero second derivative at both
// ends) over points given in ascending x order; constant beyond the first
// and last point. Unsorted input is not detected.
class ConstrainedCubicSpline {
 public:
  // Throws std::invalid_argument on arrays of different lengths or fewer
  // than 2 points.
  ConstrainedCubicSpline(const std::vector<double>& xValues, const std::vector<double>& yValues);

  double Interpolate(double x) const;

 private:
  void CalculateCoefficients();

  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<double> a_;
  std::vector<double> b_;
  std::vector<double> c_;
  std::vector<double> d_;
};

}  // namespace varkolin
