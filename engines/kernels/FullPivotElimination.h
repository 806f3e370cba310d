#pragma once

#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/Matrix.h"

namespace varkolin {

// Gaussian elimination with complete pivoting (the largest magnitude of
// the remaining block each step), for the small dense systems whose
// determinant the caller also reads, as a measure of how well the system
// is posed.
class FullPivotElimination {
 public:
  FullPivotElimination() = delete;

  // kSingular: no nonzero pivot remains (or one is NaN); kInvalidInput: M
  // or b is smaller than n x n or n. Either way x stays empty and the
  // determinant is 0.
  struct Solution : KernelOutcome {
    std::vector<double> x;  // n values when Ok
    double determinant = 1;
  };

  // Solves the leading n x n block of M x = b; n <= 0 is the empty system.
  static Solution Solve(int n, Matrix M, std::vector<double> b);
};

}  // namespace varkolin
