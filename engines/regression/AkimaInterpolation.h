#pragma once

#include <vector>

namespace varkolin {

// Akima's local cubic interpolant with simplified end slopes (0-based
// arrays); constant beyond the first and last point.
class AkimaInterpolation {
 public:
  // Sorts copies of the points by x. Throws std::invalid_argument on arrays
  // of different lengths or fewer than 5 points.
  AkimaInterpolation(const std::vector<double>& xValues, const std::vector<double>& yValues);

  double Interpolate(double x) const;

 private:
  int n_ = 0;
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<double> m_;  // segment slopes
  std::vector<double> t_;  // slopes at the points
  std::vector<double> a_;
  std::vector<double> b_;
  std::vector<double> c_;
  std::vector<double> d_;
};

}  // namespace varkolin
