#include "LeastSquaresStationarity.h"

#include <cmath>
#include <limits>

namespace varkolin {

double LeastSquaresStationarity::PromisedReduction(const std::vector<std::vector<double>>& normal,
                                                   const std::vector<double>& gradient,
                                                   const std::vector<bool>& held) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  std::vector<std::size_t> free;
  for (std::size_t i = 0; i < gradient.size(); ++i) {
    if (i >= held.size() || !held[i]) free.push_back(i);
  }
  const std::size_t n = free.size();
  std::vector<double> s(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = std::sqrt(normal[free[i]][free[i]]);
    if (!(s[i] > 0.0) || !std::isfinite(s[i]) || !std::isfinite(gradient[free[i]])) {
      return kInfinity;
    }
  }
  // Cholesky of the scaled, slightly damped matrix; the promise is |L⁻¹g|².
  std::vector<std::vector<double>> L(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double sum = normal[free[i]][free[j]] / (s[i] * s[j]) + (i == j ? kDirectionFloor : 0.0);
      for (std::size_t k = 0; k < j; ++k) sum -= L[i][k] * L[j][k];
      if (i == j) {
        if (!(sum > 0.0)) return kInfinity;
        L[i][i] = std::sqrt(sum);
      } else {
        L[i][j] = sum / L[j][j];
      }
    }
  }
  double promised = 0.0;
  std::vector<double> z(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = gradient[free[i]] / s[i];
    for (std::size_t k = 0; k < i; ++k) sum -= L[i][k] * z[k];
    z[i] = sum / L[i][i];
    promised += z[i] * z[i];
  }
  return std::isfinite(promised) ? promised : kInfinity;
}

bool LeastSquaresStationarity::IsStationary(double promised, double sum, double scale) {
  return promised <= kStationaryShare * sum || sum <= kExactShare * scale;
}

}  // namespace varkolin
