#include "engines/kernels/Cholesky.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace varkolin {

namespace {

KernelStatus PivotStatus(double s, Cholesky::NonFinitePivot rule) {
  if (rule == Cholesky::NonFinitePivot::kRefuse && !std::isfinite(s)) {
    return KernelStatus::kNonFinite;
  }
  // A NaN passed on is not "at or below 0" and goes on into L.
  return s <= 0 ? KernelStatus::kNotPositiveDefinite : KernelStatus::kSuccess;
}

}  // namespace

Cholesky::Outcome Cholesky::Factor(const Matrix& A, Matrix& L) {
  const std::size_t n = A.size();
  L.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double s = A[i][j];
      for (std::size_t k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
      if (i == j) {
        const KernelStatus status = PivotStatus(s, NonFinitePivot::kRefuse);
        if (status != KernelStatus::kSuccess) return {status, i};
        L[i][i] = std::sqrt(s);
      } else {
        L[i][j] = s / L[j][j];
      }
    }
  }
  return {};
}

Cholesky::Outcome Cholesky::FactorInPlace(Matrix& A, std::size_t n, NonFinitePivot rule) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double s = A[i][j];
      for (std::size_t k = 0; k < j; ++k) s -= A[i][k] * A[j][k];
      if (i == j) {
        const KernelStatus status = PivotStatus(s, rule);
        if (status != KernelStatus::kSuccess) return {status, i};
        A[i][i] = std::sqrt(s);
      } else {
        A[i][j] = s / A[j][j];
      }
    }
    for (std::size_t j = i + 1; j < n; ++j) A[i][j] = 0;
  }
  return {};
}

Cholesky::Outcome Cholesky::Solve(const Matrix& L, const std::vector<double>& b,
                                  std::vector<double>& x) {
  const std::size_t n = b.size();
  std::vector<double> z(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t j = 0; j < i; ++j) s -= L[i][j] * z[j];
    if (L[i][i] == 0.0) return {KernelStatus::kSingular, i};
    z[i] = s / L[i][i];
  }
  std::vector<double> solution(n, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    double s = z[i];
    for (std::size_t j = i + 1; j < n; ++j) s -= L[j][i] * solution[j];
    if (L[i][i] == 0.0) return {KernelStatus::kSingular, i};
    solution[i] = s / L[i][i];
  }
  x = std::move(solution);
  return {};
}

Cholesky::Outcome Cholesky::SolvePositiveDefinite(const Matrix& A, const std::vector<double>& b,
                                                  std::vector<double>& x) {
  Matrix L;
  const Outcome factored = Factor(A, L);
  return factored.Ok() ? Solve(L, b, x) : factored;
}

Cholesky::Outcome Cholesky::Inverse(const Matrix& A, Matrix& inverse) {
  Matrix L;
  const Outcome factored = Factor(A, L);
  if (!factored.Ok()) return factored;
  const std::size_t n = A.size();
  // L⁻¹ is lower triangular; column c solves L y = e_c from row c down:
  // L⁻¹[i][c] = −Σ_{k=c}^{i−1} L[i][k] L⁻¹[k][c] / L[i][i]. Row i is built
  // for all its columns at once, each sum still taken in increasing k, so
  // the loops run along rows (in vector lanes) and the values are those of
  // the column-by-column solve.
  Matrix linv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    double* row = linv[i].data();
    for (std::size_t k = 0; k < i; ++k) {
      const double lik = L[i][k];
      const double* above = linv[k].data();
      for (std::size_t c = 0; c <= k; ++c) row[c] -= lik * above[c];
    }
    for (std::size_t c = 0; c < i; ++c) row[c] /= L[i][i];
    row[i] = 1.0 / L[i][i];
  }
  // (L⁻ᵀ L⁻¹)[i][j] = Σ_k L⁻¹[k][i] L⁻¹[k][j] over k ≥ max(i, j), summed in
  // increasing k along the rows of L⁻¹; each pair is computed once so the
  // result is symmetric to the bit.
  Matrix result(n, std::vector<double>(n, 0.0));
  for (std::size_t k = 0; k < n; ++k) {
    const double* lk = linv[k].data();
    for (std::size_t i = 0; i <= k; ++i) {
      const double lki = lk[i];
      double* target = result[i].data();
      for (std::size_t j = 0; j <= i; ++j) target[j] += lki * lk[j];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) result[j][i] = result[i][j];
  }
  inverse = std::move(result);
  return {};
}

}  // namespace varkolin
