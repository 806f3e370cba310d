#pragma once

#include <span>
#include <vector>

#include "engines/kernels/Matrix.h"

namespace varkolin {

// Dense kernels in the classic 1-based style shared by the regression engine
// and the nonlinear-equation engine: row 0, column 0 and element 0 of every
// array exist but are never read.
class NR_REG {
 public:
  using Matrix = ::varkolin::Matrix;

  // Gauss-Jordan elimination with full pivoting on a[1..n][1..n] and one
  // right-hand side b[1..n]. On return with singular == 0, a holds the
  // inverse of the matrix it was given and b the solution of a x = b. A
  // singular matrix (an exactly zero pivot, or a column that would serve as
  // pivot twice) sets singular = 1 and returns at once, leaving a and b partly
  // transformed; nothing is raised, each caller decides what singular means.
  // NaN and infinite entries are not detected.
  static void Gauss_Jordan(int n, Matrix& a, std::vector<double>& b, int& singular);

  // B[j][i] = A[i][j] for i = 1..r, j = 1..c.
  static void transpose_matrix(const Matrix& A, Matrix& B, int r, int c);
  // Adds A·B into C, which must hold zeros on entry. Inconsistent or
  // out-of-range dimensions raise NumericalError and change nothing.
  static void mult_matrix(const Matrix& A, const Matrix& B, Matrix& C, int rA, int cA, int rB,
                          int cB);
  // Ainv = A⁻¹ (A unchanged); a singular matrix raises NumericalError
  // "Singular matrix when evaluating inverse matrix" and never yields a
  // partial inverse.
  static void make_inv(const Matrix& A, Matrix& Ainv, int n);

  // Least-squares fits. Inputs are 1-based; the result array is replaced by
  // p + 1 elements with the coefficients from index 1. Linearly dependent
  // columns raise NumericalError "Singular matrix when evaluating inverse
  // matrix".
  //
  // The normal equations square the condition number, which on ordinary
  // data (a cubic in calendar years) already loses every digit. The fits
  // therefore centre and scale the columns, factor the design matrix by
  // Householder QR and refine the solution against residuals accumulated in
  // extended precision; only the interfaces are those of the classic kernels.
  //
  // data[i][1] = x, data[i][2] = y (i = 1..N); c[1..m+1] for x^0..x^m.
  static void polynomial_regression(const Matrix& data, int N, int m, std::vector<double>& c);
  // c[1..m] for x^1..x^m (no constant term).
  static void nc_polynomial_regression(const Matrix& data, int N, int m, std::vector<double>& c);
  // D[i][1..k+1]: the caller puts 1 in column 1; beta[1..k+1].
  static void multiple_regression(const Matrix& D, const std::vector<double>& y, int N, int k,
                                  std::vector<double>& beta);
  // D[i][1..k]; beta[1..k].
  static void nc_multiple_regression(const Matrix& D, const std::vector<double>& y, int N, int k,
                                     std::vector<double>& beta);

  // A fit with everything its statistics need, from one factorisation.
  struct LinearFit {
    std::vector<double> Coefficients;  // [1..p]
    Matrix Covariance;                 // (AᵀA)⁻¹, [1..p][1..p]
    // ŷ for rows 1..N, 0-based, taken in the fit's own well-conditioned
    // form, not from the coefficients as doubles.
    std::vector<double> Fitted;
    // Σ (y − ŷ)², taken before ŷ is rounded to a double.
    long double ResidualSquares = 0.0L;
    // The largest |ŷ from the coefficients as doubles − Fitted|: how far the
    // reported coefficients are from reproducing the fit.
    double CoefficientDrift = 0.0;
    // The condition number of the fit's centred, scaled design (its
    // triangular factor's, in the 1-norm): rounding of the order of the
    // unit roundoff times this is left in the covariance.
    double Condition = 1.0;
  };
  // Polynomial in x: coefficients of x^0..x^m (x^1..x^m without a constant).
  static LinearFit polynomial_fit(const Matrix& data, int N, int m, bool withConstant);
  // Design matrix D[i][1..p] as given (a constant column included).
  static LinearFit multiple_fit(const Matrix& D, const std::vector<double>& y, int N, int p);
  // Regressor columns x[1..N], the constant column implied when withConstant.
  static LinearFit multiple_fit_columns(std::span<const std::vector<double>* const> columns,
                                        bool withConstant, const std::vector<double>& y, int N);

  // (AᵀA)⁻¹ of the design matrix of a fit above, 1-based p × p, taken from
  // the triangular factor of the same stable factorisation (never by
  // inverting AᵀA). Raises like the fits on dependent columns.
  static void polynomial_covariance(const Matrix& data, int N, int m, bool withConstant,
                                    Matrix& covariance);
  // Design matrix D[i][1..p] as given (a constant column included).
  static void multiple_covariance(const Matrix& D, int N, int p, Matrix& covariance);
  // Both at once from one factorisation, over regressor columns x[1..N]
  // instead of a design matrix (the constant column implied when
  // withConstant): beta[1..p] as multiple_regression or
  // nc_multiple_regression gives it, covariance as multiple_covariance.
  // A column shorter than N + 1 raises NumericalError.
  static void multiple_regression_columns(std::span<const std::vector<double>* const> columns,
                                          bool withConstant, const std::vector<double>& y, int N,
                                          std::vector<double>& beta, Matrix& covariance);

 private:
  // destination[i][j] = source[i][j] for every row and column of the source
  // from 1 on; the destination grows when it is smaller.
  static void copy_array(const Matrix& source, Matrix& destination);
};

}  // namespace varkolin
