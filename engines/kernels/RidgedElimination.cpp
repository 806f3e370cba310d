/*
 * Solves on copies of the leading block and of b, so M and b are unchanged. The ridge is added
 * before forward elimination with row swaps, and back substitution then skips the same near-zero
 * pivots that elimination skipped.
 */
#include "engines/kernels/RidgedElimination.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace varkolin {

namespace {

// A pivot at or below this is treated as zero: its column is skipped.
constexpr double kPivotFloor = 1e-20;
// The ridge relative to the largest diagonal magnitude, and its least value.
constexpr double kRidge = 1e-12;

}  // namespace

std::vector<double> RidgedElimination::Solve(const Matrix& M, const std::vector<double>& b) {
  const std::size_t n = b.size();
  Matrix A(n);
  for (std::size_t i = 0; i < n; ++i)
    A[i].assign(M[i].begin(), M[i].begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> rhs = b;
  double largest = 0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(A[i][i]));
  // For example, a largest diagonal of 5e3 gives a ridge of 5e-9, and an all-zero diagonal gives
  // 1e-12.
  const double ridge = std::max(kRidge * largest, kRidge);
  for (std::size_t i = 0; i < n; ++i) A[i][i] += ridge;

  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r) {
      if (std::fabs(A[r][col]) > std::fabs(A[pivot][col])) pivot = r;
    }
    if (!(std::fabs(A[pivot][col]) > kPivotFloor)) continue;
    if (pivot != col) {
      for (std::size_t k = col; k < n; ++k) std::swap(A[col][k], A[pivot][k]);
      std::swap(rhs[col], rhs[pivot]);
    }
    for (std::size_t r = col + 1; r < n; ++r) {
      const double factor = A[r][col] / A[col][col];
      for (std::size_t k = col; k < n; ++k) A[r][k] -= factor * A[col][k];
      rhs[r] -= factor * rhs[col];
    }
  }
  std::vector<double> x(n, 0.0);
  for (std::size_t j = n; j-- > 0;) {
    // The unknown of a skipped column keeps its initial 0, and the rows above then use that 0 in
    // their sums.
    if (!(std::fabs(A[j][j]) > kPivotFloor)) continue;
    double s = rhs[j];
    for (std::size_t k = j + 1; k < n; ++k) s -= A[j][k] * x[k];
    x[j] = s / A[j][j];
  }
  return x;
}

}  // namespace varkolin
