#pragma once

#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// Eigenvalues of a symmetric matrix by the classical Jacobi method: each
// rotation annihilates the largest off-diagonal element. Slow (O(n²) search
// per rotation) but simple and accurate for the small matrices of the
// sensitivity analysis; no eigenvectors.
class SymmetricEigenvalues {
 public:
  SymmetricEigenvalues() = delete;

  // S is square and read as symmetric (both triangles used as given).
  // Rotates until the largest off-diagonal magnitude is ≤ tolerance or
  // maxRotations rotations are done; returns the diagonal sorted ascending.
  // Ties of the largest element go to the first in row-major order above
  // the diagonal.
  static std::vector<double> Jacobi(Matrix S, double tolerance, long long maxRotations);
};

}  // namespace varkolin
