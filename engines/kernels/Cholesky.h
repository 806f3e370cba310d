#pragma once

#include <cstddef>
#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/Matrix.h"

namespace varkolin {

// Cholesky factorisation A = L Lᵀ of a symmetric positive definite matrix
// (0-based, n x n, only the lower triangle read), the solve with it and the
// inverse built from it. A matrix that is not numerically positive definite
// is a result (a status that says why and where), never an exception: the
// callers answer it by damping or by reporting that no inverse exists.
class Cholesky {
 public:
  Cholesky() = delete;

  // What a diagonal element that is not finite does: stop the factor as
  // not positive definite, or pass on into L (a NaN factor then gives NaN
  // answers downstream instead of a refusal).
  enum class NonFinitePivot { kRefuse, kPassOn };

  // kNotPositiveDefinite: a diagonal element of L would be the root of a
  // value at or below 0; kNonFinite: of a value that is not finite (refused
  // under kRefuse only); kSingular: a solve met a diagonal element of L that
  // is 0.
  struct Outcome : KernelOutcome {
    // The row whose diagonal element failed, counted from 0.
    std::size_t at = 0;
  };

  // The leading n x n block of A becomes L in place, zeros above the
  // diagonal. On failure A is partly overwritten. A must have at least n
  // rows of at least n elements.
  static Outcome FactorInPlace(Matrix& A, std::size_t n, NonFinitePivot rule);

  // L becomes n x n with zeros above the diagonal; a pivot that is not
  // finite is refused. On failure L is partly filled.
  static Outcome Factor(const Matrix& A, Matrix& L);

  // Solves L Lᵀ x = b; a zero diagonal element of L fails, x then
  // untouched.
  static Outcome Solve(const Matrix& L, const std::vector<double>& b, std::vector<double>& x);

  // Factor and Solve in one call; on failure x is untouched.
  static Outcome SolvePositiveDefinite(const Matrix& A, const std::vector<double>& b,
                                       std::vector<double>& x);

  // A⁻¹ = L⁻ᵀ L⁻¹, exactly symmetric. Fails as Factor does, the inverse
  // then untouched.
  static Outcome Inverse(const Matrix& A, Matrix& inverse);
};

}  // namespace varkolin
