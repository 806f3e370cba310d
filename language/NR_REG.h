#pragma once

#include <vector>

namespace varkolin {

// Dense kernels in the classic 1-based style shared by the regression engine
// and the nonlinear-equation engine: row 0, column 0 and element 0 of every
// array exist but are never read.
class NR_REG {
 public:
  using Matrix = std::vector<std::vector<double>>;

  // Gauss-Jordan elimination with full pivoting on a[1..n][1..n] and one
  // right-hand side b[1..n]. On return with singular == 0, a holds the
  // inverse of the matrix it was given and b the solution of a x = b. A
  // singular matrix (an exactly zero pivot, or a column that would serve as
  // pivot twice) sets singular = 1 and returns at once, leaving a and b partly
  // transformed; nothing is raised, each caller decides what singular means.
  // NaN and infinite entries are not detected.
  static void Gauss_Jordan(int n, Matrix& a, std::vector<double>& b, int& singular);
};

}  // namespace varkolin
