#pragma once

#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// A symmetric system that may be singular (a Gram matrix of rows that repeat
// or depend on each other), solved so that it still gives an answer: a ridge
// of 1e-12 relative to the largest diagonal magnitude (at least 1e-12) is
// added to the diagonal, then Gaussian elimination with partial pivoting
// (the first row of equal magnitude wins) runs. A column whose pivot is at
// most 1e-20 is left as it stands and its unknown is 0: the dependent rows
// then share the answer instead of stopping the solve. Nothing fails, so
// there is no status to read.
class RidgedElimination {
 public:
  RidgedElimination() = delete;

  // Solves the leading n x n block of M x = b, n = b.size(). M must have at
  // least n rows of at least n elements.
  static std::vector<double> Solve(const Matrix& M, const std::vector<double>& b);
};

}  // namespace varkolin
