#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// LU factorisation with partial pivoting and the solve of the factored
// system, 0-based. Bad or degenerate input never throws: every problem is a
// false result, one of the codes below, and empty outputs (LU 0x0, an empty
// permutation, an empty solution). A "missing" input is a null pointer.
//
// The factors share one matrix: the multipliers of the unit lower triangle
// below the diagonal, U on and above it. permutation[i] is the row of A that
// stands in row i of the factors.
class LuSolver {
 public:
  using Matrix = ::varkolin::Matrix;

  enum Code : int {
    kSuccess = 0,
    kSingular = 1,                    // all-zero matrix, or a pivot not finite or too small
    kMatrixNotSquare = 2,             // factorise
    kRhsLengthMismatch = 3,           // solve
    kMatrixNotFinite = 4,             // both
    kSizeNotPositive = 5,             // both
    kMatrixMissing = 6,               // factorise
    kRhsMissing = 7,                  // solve
    kSizeMismatch = 8,                // factorise
    kRhsNotFinite = 9,                // solve
    kOverflow = 10,                   // both: a non-finite value arose while computing
    kFactorsMissing = 11,             // solve
    kPermutationMissing = 12,         // solve
    kFactorsShapeMismatch = 13,       // solve
    kPermutationLengthMismatch = 14,  // solve
    kPermutationOutOfRange = 15,      // solve
    kCancelled = 16,                  // factorise: the caller's stop request ended it
  };

  // Factors a copy of A (n x n); A itself is never modified. `cancelled`
  // (when given) is asked before A is read and copied, and in a large
  // factorisation between its panels of columns.
  static bool LU_Factorize(int n, const Matrix* A, Matrix& LU, std::vector<int>& permutation,
                           int& errorCode, const std::function<bool()>& cancelled = {});

  // Solves A x = b from the factors of LU_Factorize; modifies none of its
  // inputs.
  static bool LU_Solve_Factored_System(int n, const Matrix* LU, const std::vector<int>* permutation,
                                       const std::vector<double>* b, std::vector<double>& x,
                                       int& errorCode);

  // The factors in one n x n row-major array instead of a matrix of rows: a
  // solve that keeps A then holds two matrices' worth of memory, not three,
  // and never clears memory it is about to overwrite.
  struct Factors {
    int n = 0;
    std::unique_ptr<double[]> lu;
    std::vector<int> permutation;
    // The largest magnitude among the factors, which Factor has already
    // looked at all of; zero where the solve is to find it itself.
    double largest = 0.0;
  };
  // As LU_Factorize, answering its code; `cancelled` is also asked while A
  // is copied. On failure the factors are empty.
  static int Factor(const Matrix& A, Factors& factors, const std::function<bool()>& cancelled = {});
  // As LU_Solve_Factored_System, with factors of Factor (b of length n).
  static int Solve(const Factors& factors, const std::vector<double>& b, std::vector<double>& x);
};

}  // namespace varkolin
