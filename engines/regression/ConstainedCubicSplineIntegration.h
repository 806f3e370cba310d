#pragma once

#include <vector>

namespace varkolin {

// Integral of tabulated data through the ConstrainedCubicSpline interpolant.
class ConstainedCubicSplineIntegration {
 public:
  ConstainedCubicSplineIntegration() = delete;

  // xs, ys 0-based; n ≥ 1 Simpson sections from x1 to x2. The interpolant's
  // construction errors propagate.
  static double Integrate(const std::vector<double>& xs, const std::vector<double>& ys, int n,
                          std::vector<double>& sampleX, std::vector<double>& sampleY, double x1,
                          double x2);
};

}  // namespace varkolin
