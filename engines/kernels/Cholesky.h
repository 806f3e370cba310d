#pragma once

#include <cstddef>
#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// Cholesky factorisation A = L Lᵀ of a symmetric positive definite matrix
// (0-based, n x n, only the lower triangle read), the solve with it and the
// inverse built from it. A matrix that is not numerically positive definite
// is a result (false, or a status that says why and where), never an
// exception: the callers answer it by damping or by reporting that no
// inverse exists.
class Cholesky {
 public:
  Cholesky() = delete;

  // L becomes n x n with zeros above the diagonal. False when a diagonal
  // element of L would be the root of a value that is not positive and
  // finite; L is then partly filled.
  static bool Factor(const Matrix& A, Matrix& L);

  // What a diagonal element that is not finite does: stop the factor as
  // not positive definite, or pass on into L (a NaN factor then gives NaN
  // answers downstream instead of a refusal).
  enum class NonFinitePivot { kRefuse, kPassOn };

  enum class Status {
    kOk,
    // A diagonal element of L would be the root of a value at or below 0.
    kNotPositive,
    // ... of a value that is not finite (refused under kRefuse only).
    kNonFinite,
  };

  struct Outcome {
    Status status = Status::kOk;
    // The row whose diagonal element failed, counted from 0.
    std::size_t at = 0;
    bool Ok() const { return status == Status::kOk; }
  };

  // The leading n x n block of A becomes L in place, zeros above the
  // diagonal. On failure A is partly overwritten. A must have at least n
  // rows of at least n elements.
  static Outcome FactorInPlace(Matrix& A, std::size_t n, NonFinitePivot rule);

  // Solves L Lᵀ x = b. False for a zero diagonal element of L, x then
  // untouched.
  static bool Solve(const Matrix& L, const std::vector<double>& b, std::vector<double>& x);

  // Factor and Solve in one call; false when either fails, x then untouched.
  static bool SolvePositiveDefinite(const Matrix& A, const std::vector<double>& b,
                                    std::vector<double>& x);

  // A⁻¹ = L⁻ᵀ L⁻¹, exactly symmetric. False when A is not positive
  // definite, the inverse then untouched.
  static bool Inverse(const Matrix& A, Matrix& inverse);
};

}  // namespace varkolin
