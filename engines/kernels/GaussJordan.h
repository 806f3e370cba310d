#pragma once

#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/Matrix.h"

namespace varkolin {

// Gauss-Jordan elimination with full pivoting on a[1..n][1..n] (row 0 and
// column 0 untouched): a becomes its inverse and every right-hand side the
// solution of a x = b. The inverse is built in place, so a singular matrix
// leaves a and the right-hand sides partly transformed; NaN and infinite
// entries are not detected.
class GaussJordan {
 public:
  GaussJordan() = delete;

  // kSingular: a pivot is zero, or a column would serve as pivot a second
  // time; kNonFinite: the first step found no pivot at all (every candidate
  // NaN).
  struct Outcome : KernelOutcome {
    // With kSingular: the column found twice, by the search of the step
    // after the one that could choose no new pivot, rather than a zero
    // pivot.
    bool pivotRepeated = false;
  };

  // One right-hand side b[1..n].
  static Outcome Invert(Matrix& a, int n, std::vector<double>& b);
  // The m right-hand sides b[1..n][1..m].
  static Outcome Invert(Matrix& a, int n, Matrix& b, int m);
};

}  // namespace varkolin
