#pragma once

#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/Matrix.h"

namespace varkolin {

// Eigenvalues of a symmetric matrix, with eigenvectors from Jacobi only. The classical Jacobi
// method (each rotation annihilates the largest off-diagonal element) is
// simple and accurate for small matrices but needs O(n²) rotations of O(n)
// each; Householder reduction to tridiagonal form followed by the implicit
// QL iteration costs O(n³) once, which is what a matrix of some hundred
// rows needs.
class SymmetricEigenvalues {
 public:
  SymmetricEigenvalues() = delete;

  // What an eigenvalue method found: the eigenvalues sorted ascending, and
  // whether they are final.
  struct Spectrum : KernelOutcome {
    std::vector<double> values;
  };

  // S is square and read as symmetric (both triangles used as given).
  // Rotates until the largest off-diagonal magnitude is ≤ tolerance or
  // maxRotations rotations are done; the diagonal sorted ascending (NaN
  // last) in either case. The status says what the values are worth:
  // kNonFinite when a value that is not finite stands in the matrix at the
  // end (no rotation removes one), kNoConvergence when the run ended at its
  // limit. Ties of the largest element go to the first in row-major order
  // above the diagonal.
  static Spectrum Jacobi(Matrix S, double tolerance, long long maxRotations);

  // The same rotations, with each eigenvalue's unit eigenvector: Vectors[i]
  // belongs to Values[i], sorted ascending as Jacobi sorts; the status as
  // Jacobi's.
  struct Pairs : KernelOutcome {
    std::vector<double> Values;
    Matrix Vectors;
  };
  static Pairs JacobiPairs(Matrix S, double tolerance, long long maxRotations);

  // S is square and read as symmetric (the lower triangle used). The
  // eigenvalues sorted ascending. None, and kNonFinite, when S holds a value
  // that is not finite or n times its largest entry passes an eighth of the
  // largest double (the sweeps would overflow); none, and kNoConvergence,
  // when the QL iteration does not settle within 30 sweeps per eigenvalue.
  static Spectrum TridiagonalQl(Matrix S);
};

}  // namespace varkolin
