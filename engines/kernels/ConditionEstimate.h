#pragma once

#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// The reciprocal 1-norm condition number 1 / (‖A‖₁ ‖A⁻¹‖₁) of a matrix
// whose LU factors are at hand, without forming the inverse: ‖A⁻¹‖₁ is
// estimated by Hager's method with Higham's refinements, a few solves with
// A and Aᵀ through the factors, so O(n²) on top of the O(n³) of the
// factorisation. The estimate of ‖A⁻¹‖₁ is a lower bound that is nearly
// always within a factor of 3 and most often exact; the reciprocal is then
// an upper bound of the true one, so a warning based on it is never raised
// too eagerly.
class ConditionEstimate {
 public:
  ConditionEstimate() = delete;

  // Largest column sum of magnitudes of a square matrix.
  static double OneNorm(const Matrix& a);

  // From the factors of LuSolver::LU_Factorize (multipliers of the unit
  // lower triangle below the diagonal, U on and above it, permutation[i]
  // the row of A standing in row i) and ‖A‖₁. 0 when A is numerically
  // singular: a zero pivot, or a solve that overflows.
  static double ReciprocalOneNorm(double oneNormOfA, const Matrix& lu,
                                  const std::vector<int>& permutation);
  // The same from factors in one n x n row-major array, n the
  // permutation's length (LuSolver::Factors).
  static double ReciprocalOneNorm(double oneNormOfA, const double* lu,
                                  const std::vector<int>& permutation);
};

}  // namespace varkolin
