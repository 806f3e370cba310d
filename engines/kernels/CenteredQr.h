#pragma once

#include <vector>

#include "engines/kernels/KernelStatus.h"

namespace varkolin {

// Least squares min ‖A·β − r‖ over p columns of N values (0-based), solved
// by Householder QR of the centred and scaled columns. A column that holds
// one non-zero value in every row is taken as the intercept; the other
// columns are centred on their means, which removes the collinearity with
// the intercept that ruins uncentred data (years, large offsets) and leaves
// the same least-squares problem. Every column is then scaled to unit norm.
//
// Unlike the compact form of QrDecomposition, each reflector is normalised
// (its leading element 1 + |x_k|/‖x‖) and its sums are accumulated in long
// double; the fits of NR_REG refine their solutions against these factors.
class CenteredQr {
 public:
  using Column = std::vector<double>;
  using ExtendedMatrix = std::vector<std::vector<long double>>;

  // Status() says kSingular for columns that are linearly dependent, zero
  // once centred, or more than the rows; Solve and Covariance are then not
  // to be asked.
  explicit CenteredQr(std::vector<Column> columns);

  KernelStatus Status() const { return outcome_.status; }
  bool Ok() const { return outcome_.Ok(); }
  int Size() const { return p_; }

  // Coefficients of the original columns for the right-hand side r.
  std::vector<long double> Solve(const std::vector<double>& r) const;

  // (AᵀA)⁻¹ of the original columns, 0-based p × p, as F·Fᵀ.
  ExtendedMatrix Covariance() const;
  // F, with (AᵀA)⁻¹ = F·Fᵀ. Formed as L·(R⁻¹R⁻ᵀ)·Lᵀ instead (L taking the
  // centred coefficients back to the original ones), an intercept's
  // variance is 1/n plus the means' quadratic form in the slopes'
  // covariance, whose terms on nearly dependent columns are many orders
  // larger than the result they cancel to; as the sum of squares of a row
  // of F it has no such cancellation. A linear map M of the coefficients
  // has the covariance (M·F)·(M·F)ᵀ alike.
  ExtendedMatrix CovarianceFactor() const;
  // F·Fᵀ.
  static ExtendedMatrix OuterProduct(const ExtendedMatrix& f);

  // The 1-norm condition number of the triangular factor of the centred,
  // unit-norm columns.
  double Condition() const;

 private:
  void FindIntercept();
  void Factor(const std::vector<long double>& magnitude);
  ExtendedMatrix Transformation() const;
  ExtendedMatrix TriangularInverse() const;
  std::vector<long double> ToOriginal(const std::vector<long double>& gamma) const;

  KernelOutcome outcome_;
  std::vector<Column> z_;  // Householder vectors below the diagonal, R above
  std::vector<long double> rdiag_;
  std::vector<long double> mean_;
  std::vector<long double> scale_;
  int n_ = 0;
  int p_ = 0;
  int intercept_ = -1;
  double interceptValue_ = 0.0;
};

}  // namespace varkolin
