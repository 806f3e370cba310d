#include "engines/regression/LeastSquaresStationarity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engines/kernels/QrDecomposition.h"

namespace varkolin {

double LeastSquaresStationarity::PromisedReduction(const Matrix& jacobian,
                                                   const std::vector<double>& residuals,
                                                   const std::vector<bool>& held) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const std::size_t m = residuals.size();
  if (jacobian.size() != m) return kInfinity;
  const std::size_t columns = m == 0 ? 0 : jacobian[0].size();
  std::vector<std::size_t> free;
  for (std::size_t j = 0; j < columns; ++j) {
    if (j >= held.size() || !held[j]) free.push_back(j);
  }
  const std::size_t n = free.size();
  for (std::size_t i = 0; i < m; ++i) {
    if (jacobian[i].size() != columns || !std::isfinite(residuals[i])) return kInfinity;
  }

  // Unit columns: the promise does not depend on the parameters' units.
  std::vector<double> scale(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    scale[k] = QrDecomposition::ColumnLength(jacobian, 0, free[k]);
    if (!(scale[k] > 0.0) || !std::isfinite(scale[k])) return kInfinity;
  }

  // Rows by decreasing size, each row's size kept for the rank test.
  std::vector<double> rowSize(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      rowSize[i] = std::max(rowSize[i], std::fabs(jacobian[i][free[k]] / scale[k]));
    }
  }
  std::vector<std::size_t> order(m);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rowSize[a] > rowSize[b]; });
  Matrix A(m, std::vector<double>(n, 0.0));
  std::vector<double> r(m, 0.0), rows(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < n; ++k) A[i][k] = jacobian[order[i]][free[k]] / scale[k];
    r[i] = residuals[order[i]];
    rows[i] = rowSize[order[i]];
  }
  // trailing[i]: the size of rows i.. together.
  std::vector<double> trailing(m + 1, 0.0);
  for (std::size_t i = m; i-- > 0;) trailing[i] = std::hypot(trailing[i + 1], rows[i]);

  // What is left in a column is noise against the rows it sits in once it
  // is that small: the rank is reached.
  std::vector<double> rankFloor(std::min(m, n), 0.0);
  for (std::size_t k = 0; k < rankFloor.size(); ++k) rankFloor[k] = kRankShare * trailing[k];
  const double promised = QrDecomposition::PivotedProjection(A, r, rankFloor);
  return std::isfinite(promised) ? promised : kInfinity;
}

bool LeastSquaresStationarity::IsStationary(double promised, double sum, double scale) {
  return promised <= kStationaryShare * sum || sum <= kExactShare * scale;
}

}  // namespace varkolin
