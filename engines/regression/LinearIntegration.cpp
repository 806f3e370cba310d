/*
 * Integrates tabulated points from x1 to x2 by passing a piecewise-linear interpolant of them to
 * TabulatedIntegration, which also fills the sample vectors.
 */
#include "engines/regression/LinearIntegration.h"

#include "engines/regression/LinearInterpolation.h"
#include "engines/regression/TabulatedIntegration.h"

namespace varkolin {

double LinearIntegration::Integrate(const std::vector<double>& xs, const std::vector<double>& ys,
                                    int n, std::vector<double>& sampleX,
                                    std::vector<double>& sampleY, double x1, double x2) {
  // The interpolant sorts its own copies, so xs and ys are not reordered here.
  const LinearInterpolation interpolant(xs, ys);
  return TabulatedIntegration::Integrate(interpolant, n, sampleX, sampleY, x1, x2);
}

}  // namespace varkolin
