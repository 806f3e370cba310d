#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/Matrix.h"

namespace varkolin {

// Householder QR and the Givens rotations that update it. Two forms, kept
// apart because their rounding differs and the results of their callers
// depend on it bit for bit:
//
// - the compact 1-based form of the quasi-Newton solvers: each column is
//   scaled by its largest element before its reflector is formed, the
//   reflectors stay below the diagonal with their normalisers in c and R's
//   diagonal in d; Q^T can be formed from them and the factors updated by
//   rank-one changes;
// - the column-pivoted form of the least-squares rank tests (0-based), which
//   applies its reflectors to one right-hand side as it goes and stops at
//   the numerical rank.
//
// The least-squares fits of the regression kernels use a third variant in
// extended precision (CenteredQr).
class QrDecomposition {
 public:
  QrDecomposition() = delete;

  // ---- Compact 1-based form -------------------------------------------------

  // Factors a[1..n][1..n] in place. kSingular when R is: a column that is
  // zero from the diagonal down (its c and d become 0 and the factorisation
  // goes on) or a zero last diagonal element.
  static KernelOutcome Factor(Matrix& a, int n, std::vector<double>& c, std::vector<double>& d);

  // Solves R x = b, R above the diagonal of a and on d; b becomes x.
  static void SolveR(const Matrix& a, int n, const std::vector<double>& d, std::vector<double>& b);

  // From the factors of Factor: qt becomes Q^T, and a becomes R (d on the
  // diagonal, zeros below it).
  static void Unpack(Matrix& a, int n, const std::vector<double>& c, const std::vector<double>& d,
                     Matrix& qt);

  // Given R and Q^T of A = Q R, replaces them by the factors of
  // Q (R + u v^T), i.e. of A + (Q u) v^T. u is overwritten as work space.
  static void Update(Matrix& r, Matrix& qt, int n, std::vector<double>& u,
                     const std::vector<double>& v);

  // Rotates rows i and i+1 (1 <= i < n) of r and qt so that, applied to a
  // column holding (a, -b) in those rows, it leaves (sqrt(a^2+b^2), 0).
  static void Rotate(Matrix& r, Matrix& qt, int n, int i, double a, double b);

  // ---- Column-pivoted 0-based form -----------------------------------------

  // Euclidean length of column j of A from row `from` on, without squaring
  // tiny entries into zero or large ones into infinity; NaN when an entry is
  // not finite.
  static double ColumnLength(const Matrix& A, std::size_t from, std::size_t j);

  // Householder QR with column pivoting of A (m x n, overwritten), each
  // reflector applied to r as well. Step k takes the remaining column with
  // the most length below row k and ends the factorisation when that length
  // is not above rankFloor[k] (the numerical rank is then k). Returns the
  // sum of (Q^T r)_k^2 over the steps taken: the squared length of r's
  // projection on the range of the columns taken.
  static double PivotedProjection(Matrix& A, std::vector<double>& r,
                                  std::span<const double> rankFloor);
};

}  // namespace varkolin
