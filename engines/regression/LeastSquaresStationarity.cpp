#include "engines/regression/LeastSquaresStationarity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace varkolin {
namespace {

// Euclidean length of column j of A from row `from` on, without squaring
// tiny entries into zero or large ones into infinity; NaN when an entry is
// not finite.
double ColumnLength(const std::vector<std::vector<double>>& A, std::size_t from, std::size_t j) {
  double largest = 0.0;
  for (std::size_t i = from; i < A.size(); ++i) {
    if (!std::isfinite(A[i][j])) return std::numeric_limits<double>::quiet_NaN();
    largest = std::max(largest, std::fabs(A[i][j]));
  }
  if (largest == 0.0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < A.size(); ++i) {
    const double v = A[i][j] / largest;
    sum += v * v;
  }
  return largest * std::sqrt(sum);
}

}  // namespace

double LeastSquaresStationarity::PromisedReduction(
    const std::vector<std::vector<double>>& jacobian, const std::vector<double>& residuals,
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
    scale[k] = ColumnLength(jacobian, 0, free[k]);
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
  std::vector<std::vector<double>> A(m, std::vector<double>(n, 0.0));
  std::vector<double> r(m, 0.0), rows(m, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < n; ++k) A[i][k] = jacobian[order[i]][free[k]] / scale[k];
    r[i] = residuals[order[i]];
    rows[i] = rowSize[order[i]];
  }
  // trailing[i]: the size of rows i.. together.
  std::vector<double> trailing(m + 1, 0.0);
  for (std::size_t i = m; i-- > 0;) trailing[i] = std::hypot(trailing[i + 1], rows[i]);

  double promised = 0.0;
  const std::size_t steps = std::min(m, n);
  for (std::size_t k = 0; k < steps; ++k) {
    // The column with the most left below row k goes next.
    std::size_t pivot = k;
    double pivotLength = -1.0;
    for (std::size_t j = k; j < n; ++j) {
      const double length = ColumnLength(A, k, j);
      if (length > pivotLength) {
        pivotLength = length;
        pivot = j;
      }
    }
    if (pivot != k) {
      for (std::size_t i = 0; i < m; ++i) std::swap(A[i][k], A[i][pivot]);
    }
    // What is left is noise against the rows it sits in: the rank is k.
    if (!(pivotLength > kRankShare * trailing[k])) break;

    // Householder reflection taking A[k..][k] onto ±pivotLength·e_k.
    const double alpha = A[k][k] >= 0.0 ? -pivotLength : pivotLength;
    std::vector<double> v(m - k, 0.0);
    for (std::size_t i = k; i < m; ++i) v[i - k] = A[i][k];
    v[0] -= alpha;
    const double vv = pivotLength * (pivotLength + std::fabs(A[k][k])) * 2.0;
    if (!(vv > 0.0)) break;
    const auto reflect = [&](auto&& at) {
      double dot = 0.0;
      for (std::size_t i = k; i < m; ++i) dot += v[i - k] * at(i);
      const double factor = 2.0 * dot / vv;
      for (std::size_t i = k; i < m; ++i) at(i) -= factor * v[i - k];
    };
    for (std::size_t j = k + 1; j < n; ++j) reflect([&](std::size_t i) -> double& { return A[i][j]; });
    reflect([&](std::size_t i) -> double& { return r[i]; });
    A[k][k] = alpha;
    promised += r[k] * r[k];
  }
  return std::isfinite(promised) ? promised : kInfinity;
}

bool LeastSquaresStationarity::IsStationary(double promised, double sum, double scale) {
  return promised <= kStationaryShare * sum || sum <= kExactShare * scale;
}

}  // namespace varkolin
