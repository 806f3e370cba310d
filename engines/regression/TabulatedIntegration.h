#pragma once

#include <cstddef>
#include <vector>

namespace varkolin {

// Composite Simpson rule over any interpolant, with the samples the IREG
// report draws. The three integration classes differ only in the
// interpolant they build.
class TabulatedIntegration {
 public:
  TabulatedIntegration() = delete;

  // n ≥ 1 sections of width (x2 − x1)/n; sampleX/sampleY get n + 1 points
  // at the section ends.
  template <class Interpolant>
  static double Integrate(const Interpolant& f, int n, std::vector<double>& sampleX,
                          std::vector<double>& sampleY, double x1, double x2) {
    const double h = (x2 - x1) / n;
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
      // Each section start from its index, not by adding h repeatedly,
      // which would drift over a million sections.
      const double c = (i - 1) * h + x1;
      sum += f.Interpolate(c) + 4.0 * f.Interpolate(c + h * 0.5) + f.Interpolate(c + h);
    }
    sampleX.assign(static_cast<std::size_t>(n) + 1, 0.0);
    sampleY.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (int j = 0; j <= n; ++j) {
      sampleX[j] = h * j + x1;
      sampleY[j] = f.Interpolate(sampleX[j]);
    }
    return sum * h / 6.0;
  }
};

}  // namespace varkolin
