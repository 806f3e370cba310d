/*
 * Builds a ConstrainedCubicSpline through the tabulated points and hands it to
 * TabulatedIntegration, which samples it over n sections from x1 to x2 and fills sampleX and
 * sampleY through the references.
 */
#include "engines/regression/ConstainedCubicSplineIntegration.h"

#include "engines/regression/ConstrainedCubicSpline.h"
#include "engines/regression/TabulatedIntegration.h"

namespace varkolin {

double ConstainedCubicSplineIntegration::Integrate(const std::vector<double>& xs,
                                                   const std::vector<double>& ys, int n,
                                                   std::vector<double>& sampleX,
                                                   std::vector<double>& sampleY, double x1,
                                                   double x2) {
  // The spline lives only for this call; its constructor throws on arrays of different lengths or
  // fewer than 2 points before any sampling starts.
  const ConstrainedCubicSpline interpolant(xs, ys);
  return TabulatedIntegration::Integrate(interpolant, n, sampleX, sampleY, x1, x2);
}

}  // namespace varkolin
