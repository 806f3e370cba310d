#include "engines/kernels/LuSolver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace varkolin {

namespace {

// A pivot counts as zero when it is this small relative to the largest entry
// (rounding noise of a singular matrix is about that size), and never larger
// than the absolute floor, which also catches matrices of subnormal entries.
constexpr double kRelativePivotTolerance = 1e-15;
constexpr double kAbsolutePivotFloor = 1e-300;

double PivotThreshold(double largestMagnitude) {
  return std::max(kRelativePivotTolerance * largestMagnitude, kAbsolutePivotFloor);
}

bool IsSquare(const LuSolver::Matrix& m) {
  const std::size_t rows = m.size();
  return std::all_of(m.begin(), m.end(), [rows](const auto& row) { return row.size() == rows; });
}

bool AllFinite(const LuSolver::Matrix& m) {
  for (const auto& row : m) {
    for (double v : row) {
      if (!std::isfinite(v)) {
        return false;
      }
    }
  }
  return true;
}

double LargestMagnitude(const LuSolver::Matrix& m) {
  double largest = 0.0;
  for (const auto& row : m) {
    for (double v : row) {
      largest = std::max(largest, std::fabs(v));
    }
  }
  return largest;
}

int Factorize(int n, const LuSolver::Matrix* A, LuSolver::Matrix& LU, std::vector<int>& perm) {
  if (n <= 0) return LuSolver::kSizeNotPositive;
  if (A == nullptr) return LuSolver::kMatrixMissing;
  if (!IsSquare(*A)) return LuSolver::kMatrixNotSquare;
  if (static_cast<std::size_t>(n) != A->size()) return LuSolver::kSizeMismatch;
  if (!AllFinite(*A)) return LuSolver::kMatrixNotFinite;

  LU = *A;
  perm.resize(n);
  for (int i = 0; i < n; ++i) {
    perm[i] = i;
  }

  const double maxAbs = LargestMagnitude(*A);
  if (maxAbs == 0.0) return LuSolver::kSingular;
  // Fixed from the original matrix so that growth during elimination cannot
  // make a genuinely tiny pivot look acceptable.
  const double threshold = PivotThreshold(maxAbs);

  for (int i = 0; i < n; ++i) {
    int pivotRow = i;
    double largest = 0.0;
    for (int p = i; p < n; ++p) {
      const double magnitude = std::fabs(LU[p][i]);
      if (magnitude > largest) {
        largest = magnitude;
        pivotRow = p;
      }
    }
    if (largest <= threshold) return LuSolver::kSingular;
    if (pivotRow != i) {
      std::swap(LU[i], LU[pivotRow]);
      std::swap(perm[i], perm[pivotRow]);
    }

    const double h = LU[i][i];
    if (!std::isfinite(h) || std::fabs(h) <= threshold) return LuSolver::kSingular;
    for (int j = i + 1; j < n; ++j) {
      LU[j][i] /= h;
      if (!std::isfinite(LU[j][i])) return LuSolver::kOverflow;
      for (int k = i + 1; k < n; ++k) {
        LU[j][k] -= LU[j][i] * LU[i][k];
        if (!std::isfinite(LU[j][k])) return LuSolver::kOverflow;
      }
    }
  }
  return LuSolver::kSuccess;
}

int Solve(int n, const LuSolver::Matrix* LU, const std::vector<int>* perm,
          const std::vector<double>* b, std::vector<double>& x) {
  if (n <= 0) return LuSolver::kSizeNotPositive;
  if (LU == nullptr) return LuSolver::kFactorsMissing;
  if (perm == nullptr) return LuSolver::kPermutationMissing;
  if (b == nullptr) return LuSolver::kRhsMissing;

  const auto size = static_cast<std::size_t>(n);
  if (!IsSquare(*LU) || LU->size() != size) return LuSolver::kFactorsShapeMismatch;
  if (perm->size() != size) return LuSolver::kPermutationLengthMismatch;
  if (b->size() != size) return LuSolver::kRhsLengthMismatch;
  for (std::size_t j = 0; j < size; ++j) {
    const int p = (*perm)[j];
    if (p < 0 || p >= n) return LuSolver::kPermutationOutOfRange;
    if (!std::isfinite((*b)[j])) return LuSolver::kRhsNotFinite;
  }

  if (!AllFinite(*LU)) return LuSolver::kMatrixNotFinite;
  const double c = LargestMagnitude(*LU);
  if (c == 0.0) return LuSolver::kSingular;
  // The factors, not A, are all this call sees, so the pivot test is relative
  // to their largest entry.
  const double threshold = PivotThreshold(c);

  const LuSolver::Matrix& f = *LU;
  std::vector<double> y(size);
  for (int j = 0; j < n; ++j) {
    double sum = (*b)[(*perm)[j]];
    for (int l = 0; l < j; ++l) {
      sum -= f[j][l] * y[l];
    }
    if (!std::isfinite(sum)) return LuSolver::kOverflow;
    y[j] = sum;
  }

  x.assign(size, 0.0);
  for (int k = n - 1; k >= 0; --k) {
    const double p = f[k][k];
    if (!std::isfinite(p) || std::fabs(p) <= threshold) return LuSolver::kSingular;
    double sum = y[k];
    for (int l = k + 1; l < n; ++l) {
      sum -= f[k][l] * x[l];
    }
    x[k] = sum / p;
    if (!std::isfinite(x[k])) return LuSolver::kOverflow;
  }
  return LuSolver::kSuccess;
}

}  // namespace

bool LuSolver::LU_Factorize(int n, const Matrix* A, Matrix& LU, std::vector<int>& permutation,
                            int& errorCode) {
  // Work on locals so that a failure leaves the outputs empty whatever the
  // caller passed in.
  Matrix factors;
  std::vector<int> perm;
  errorCode = Factorize(n, A, factors, perm);
  if (errorCode != kSuccess) {
    LU.clear();
    permutation.clear();
    return false;
  }
  LU = std::move(factors);
  permutation = std::move(perm);
  return true;
}

bool LuSolver::LU_Solve_Factored_System(int n, const Matrix* LU,
                                        const std::vector<int>* permutation,
                                        const std::vector<double>* b, std::vector<double>& x,
                                        int& errorCode) {
  std::vector<double> solution;
  errorCode = Solve(n, LU, permutation, b, solution);
  if (errorCode != kSuccess) {
    x.clear();
    return false;
  }
  x = std::move(solution);
  return true;
}

}  // namespace varkolin
