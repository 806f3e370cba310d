#pragma once

#include <string>
#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// Dense kernels in the classic 1-based style shared by the differential- and
// nonlinear-equation engines: matrices are (n+1)x(n+1), vectors n+1 long, and
// row 0, column 0 and element 0 are never read. Callers pass consistent sizes;
// the kernels keep no state between calls. The work is done by
// LuDecomposition and QrDecomposition under the rules these names carry.
class NR_Public {
 public:
  using Matrix = ::varkolin::Matrix;

  // LU with implicit row scaling (ties to the later row), in place on
  // a[1..n][1..n]. indx[j] receives the row swapped into row j, d the
  // permutation's parity (+1/-1); vv is work space of n+1 elements. False
  // for a row of zeros (a is then untouched) or for a pivot below 1e-20 in
  // magnitude (a is left partly factored with that pivot set to 1e-20); the
  // caller treats false as a failed step.
  static bool ludcmp(Matrix& a, int n, std::vector<int>& indx, double& d, std::vector<double>& vv);

  // Solves A x = b with the factors and indx of a successful ludcmp; b holds
  // the right-hand side on entry and the solution on return.
  static void lubksb(const Matrix& a, int n, const std::vector<int>& indx, std::vector<double>& b);

  // Given R and Q^T of A = Q R, replaces them by the factors of
  // Q (R + u v^T), i.e. of A + (Q u) v^T. u is overwritten as work space.
  static void qrupdt(Matrix& r, Matrix& qt, int n, std::vector<double>& u,
                     const std::vector<double>& v);

  // Rotates rows i and i+1 (1 <= i < n) of r and qt so that, applied to a
  // column holding (a, -b) in those rows, it leaves (sqrt(a^2+b^2), 0).
  static void rotate(Matrix& r, Matrix& qt, int n, int i, double a, double b);

  // The fatal-error raise of the numerical kernels: throws NumericalError
  // carrying the message.
  [[noreturn]] static void nrerror(const std::string& message);
};

}  // namespace varkolin
