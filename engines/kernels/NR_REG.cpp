#include "engines/kernels/NR_REG.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engines/kernels/CenteredQr.h"
#include "engines/kernels/GaussJordan.h"
#include "engines/kernels/NumericalError.h"

namespace varkolin {

void NR_REG::Gauss_Jordan(int n, Matrix& a, std::vector<double>& b, int& singular) {
  singular = GaussJordan::Invert(a, n, b).Ok() ? 0 : 1;
}

namespace {

// The one text of every problem without a unique answer: a matrix without
// an inverse, or columns that are dependent, zero once centred or more than
// the observations.
const std::string kSingularText = "Singular matrix when evaluating inverse matrix";
const std::string kDimensionText =
    "Tessamar Internal Error: Impossible to multiple matrices - inconsistent dimentions.";

using Column = CenteredQr::Column;
using LongMatrix = CenteredQr::ExtendedMatrix;

// Refinement passes after the first solve. Each pass gains about as many
// digits as the centred problem's condition number leaves, so two suffice
// for every certified reference problem; the rest only guard slow cases.
constexpr int kRefinementPasses = 5;

void FactorColumns(std::optional<CenteredQr>& qr, std::vector<Column> columns) {
  qr.emplace(std::move(columns));
  if (!qr->Ok()) throw NumericalError(kSingularText);
}

void RequireRows(const NR_REG::Matrix& a, int rows, int columns) {
  if (rows < 0 || columns < 0 || static_cast<int>(a.size()) <= rows) {
    throw NumericalError(kDimensionText);
  }
  for (int i = 1; i <= rows; ++i) {
    if (static_cast<int>(a[i].size()) <= columns) throw NumericalError(kDimensionText);
  }
}

// A polynomial in x as a least-squares problem over t = (x − centre)/spread:
// powers of t stay near 1 in size, so the columns are far less collinear
// than powers of x. The solution is mapped back to powers of x and refined
// there, so that the coefficients the callers see are the ones fitted.
class PolynomialFit {
 public:
  PolynomialFit(const NR_REG::Matrix& data, int N, int m, bool withConstant)
      : n_(N), m_(m), first_(withConstant ? 0 : 1) {
    if (N < 0 || m < 0) throw NumericalError(kSingularText);
    RequireRows(data, N, 2);
    x_.resize(N);
    y_.resize(N);
    for (int i = 0; i < N; ++i) {
      x_[i] = data[i + 1][1];
      y_[i] = data[i + 1][2];
    }
    long double centre = 0.0L;
    if (withConstant && N > 0) {
      for (double v : x_) centre += v;
      centre /= N;
    }
    long double spread = 0.0L;
    for (double v : x_) spread = std::max(spread, std::fabs(v - centre));
    if (spread == 0.0L) spread = 1.0L;  // every x alike: QR reports the dependence
    if (std::isnan(static_cast<double>(centre))) spread = 1.0L;
    const int p = m - first_ + 1;
    std::vector<Column> columns(p, Column(N, 0.0));
    for (int i = 0; i < N; ++i) {
      const long double t = (x_[i] - centre) / spread;
      long double power = 1.0L;
      for (int k = 0; k <= m; ++k) {
        if (k >= first_) columns[k - first_][i] = static_cast<double>(power);
        power *= t;
      }
    }
    FactorColumns(qr_, std::move(columns));
    // convert_[j][k]: weight of the t^k coefficient in the x^j coefficient,
    // binomial(k, j)·(−centre)^(k−j) / spread^k.
    convert_.assign(p, std::vector<long double>(p, 0.0L));
    for (int k = first_; k <= m; ++k) {
      long double binomial = 1.0L;  // binomial(k, j) for j = k downwards
      for (int j = k; j >= first_; --j) {
        convert_[j - first_][k - first_] = binomial *
                                           std::pow(-centre, static_cast<long double>(k - j)) /
                                           std::pow(spread, static_cast<long double>(k));
        binomial = binomial * j / (k - j + 1);
      }
    }
  }

  std::vector<long double> Coefficients() const {
    std::vector<long double> c = Convert(qr_->Solve(y_));
    std::vector<double> residual(n_);
    for (int pass = 0; pass < kRefinementPasses; ++pass) {
      for (int i = 0; i < n_; ++i) residual[i] = static_cast<double>(y_[i] - Evaluate(c, x_[i]));
      const std::vector<long double> delta = Convert(qr_->Solve(residual));
      long double change = 0.0L;
      long double size = 0.0L;
      for (std::size_t j = 0; j < c.size(); ++j) {
        c[j] += delta[j];
        change = std::max(change, std::fabs(delta[j]));
        size = std::max(size, std::fabs(c[j]));
      }
      if (!(change > size * 1e-19L)) break;
    }
    return c;
  }

  LongMatrix Covariance() const {
    const LongMatrix ct = qr_->Covariance();
    const int p = qr_->Size();
    LongMatrix tc(p, std::vector<long double>(p, 0.0L));
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) {
        long double s = 0.0L;
        for (int k = 0; k < p; ++k) s += convert_[i][k] * ct[k][j];
        tc[i][j] = s;
      }
    LongMatrix out(p, std::vector<long double>(p, 0.0L));
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) {
        long double s = 0.0L;
        for (int k = 0; k < p; ++k) s += tc[i][k] * convert_[j][k];
        out[i][j] = s;
      }
    return out;
  }

 private:
  std::vector<long double> Convert(const std::vector<long double>& a) const {
    std::vector<long double> c(a.size(), 0.0L);
    for (std::size_t j = 0; j < a.size(); ++j)
      for (std::size_t k = j; k < a.size(); ++k) c[j] += convert_[j][k] * a[k];
    return c;
  }

  long double Evaluate(const std::vector<long double>& c, double x) const {
    long double value = 0.0L;
    for (int k = m_; k >= first_; --k) value = value * x + c[k - first_];
    if (first_ == 1) value *= x;
    return value;
  }

  int n_;
  int m_;
  int first_;
  std::vector<double> x_;
  std::vector<double> y_;
  std::optional<CenteredQr> qr_;
  LongMatrix convert_;
};

// Element (i, j), 0-based, of a design matrix held as the caller's rows.
class RowSource {
 public:
  RowSource(const NR_REG::Matrix& D, int N, int p) : d_(D) { RequireRows(D, N, p); }
  double operator()(int i, int j) const { return d_[i + 1][j + 1]; }

 private:
  const NR_REG::Matrix& d_;
};

// The same over regressor columns x[1..N], with a column of ones in front
// when the model has a constant: a large table is read where it lies
// instead of being copied into a row per observation.
class ColumnSource {
 public:
  ColumnSource(std::span<const std::vector<double>* const> columns, bool withConstant, int N) {
    if (N < 0) throw NumericalError(kSingularText);
    if (withConstant) columns_.push_back(nullptr);
    for (const std::vector<double>* column : columns) {
      if (column == nullptr || static_cast<int>(column->size()) <= N) {
        throw NumericalError(kDimensionText);
      }
      columns_.push_back(column->data() + 1);
    }
  }
  int Size() const { return static_cast<int>(columns_.size()); }
  double operator()(int i, int j) const {
    const double* column = columns_[j];
    return column == nullptr ? 1.0 : column[i];
  }

 private:
  std::vector<const double*> columns_;  // nullptr: the constant
};

// Keeps the caller's design (rows or columns), which outlives the fit: the
// refinement's residuals are taken against it, and a copy would be one more
// matrix of every observation at the peak of a large fit.
template <typename Source>
class MultipleFit {
 public:
  MultipleFit(Source source, int N, int p) : at_(std::move(source)), n_(N), p_(p) {
    if (N < 0 || p < 0) throw NumericalError(kSingularText);
    std::vector<Column> columns(p, Column(N, 0.0));
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < N; ++i) columns[j][i] = at_(i, j);
    FactorColumns(qr_, std::move(columns));
  }

  // y[1..N].
  std::vector<long double> Coefficients(const std::vector<double>& y) const {
    if (static_cast<int>(y.size()) <= n_) throw NumericalError(kDimensionText);
    std::vector<double> residual(y.begin() + 1, y.begin() + 1 + n_);
    std::vector<long double> beta = qr_->Solve(residual);
    for (int pass = 0; pass < kRefinementPasses; ++pass) {
      for (int i = 0; i < n_; ++i) {
        long double fitted = 0.0L;
        for (int j = 0; j < p_; ++j) fitted += beta[j] * at_(i, j);
        residual[i] = static_cast<double>(y[i + 1] - fitted);
      }
      const std::vector<long double> delta = qr_->Solve(residual);
      long double change = 0.0L;
      long double size = 0.0L;
      for (int j = 0; j < p_; ++j) {
        beta[j] += delta[j];
        change = std::max(change, std::fabs(delta[j]));
        size = std::max(size, std::fabs(beta[j]));
      }
      if (!(change > size * 1e-19L)) break;
    }
    return beta;
  }

  LongMatrix Covariance() const { return qr_->Covariance(); }

 private:
  Source at_;
  int n_;
  int p_;
  std::optional<CenteredQr> qr_;
};

MultipleFit<RowSource> RowFit(const NR_REG::Matrix& D, int N, int p) {
  if (N < 0 || p < 0) throw NumericalError(kSingularText);
  return MultipleFit<RowSource>(RowSource(D, N, p), N, p);
}

void StoreOneBased(const std::vector<long double>& values, std::vector<double>& out) {
  out.assign(values.size() + 1, 0.0);
  for (std::size_t j = 0; j < values.size(); ++j) out[j + 1] = static_cast<double>(values[j]);
}

void StoreOneBased(const LongMatrix& values, NR_REG::Matrix& out) {
  const std::size_t p = values.size();
  out.assign(p + 1, std::vector<double>(p + 1, 0.0));
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j) out[i + 1][j + 1] = static_cast<double>(values[i][j]);
}

}  // namespace

void NR_REG::copy_array(const Matrix& source, Matrix& destination) {
  if (destination.size() < source.size()) destination.resize(source.size());
  for (std::size_t i = 1; i < source.size(); ++i) {
    if (destination[i].size() < source[i].size()) destination[i].resize(source[i].size(), 0.0);
    for (std::size_t j = 1; j < source[i].size(); ++j) destination[i][j] = source[i][j];
  }
}

void NR_REG::transpose_matrix(const Matrix& A, Matrix& B, int r, int c) {
  RequireRows(A, r, c);
  RequireRows(B, c, r);
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= c; ++j) B[j][i] = A[i][j];
}

void NR_REG::mult_matrix(const Matrix& A, const Matrix& B, Matrix& C, int rA, int cA, int rB,
                         int cB) {
  if (cA != rB) throw NumericalError(kDimensionText);
  RequireRows(A, rA, cA);
  RequireRows(B, rB, cB);
  RequireRows(C, rA, cB);
  for (int i = 1; i <= cB; ++i)
    for (int j = 1; j <= rA; ++j)
      for (int k = 1; k <= rB; ++k) C[j][i] += A[j][k] * B[k][i];
}

void NR_REG::make_inv(const Matrix& A, Matrix& Ainv, int n) {
  RequireRows(A, n, n);
  Matrix work(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) work[i][j] = A[i][j];
  std::vector<double> rhs(n + 1, 0.0);
  int singular = 0;
  Gauss_Jordan(n, work, rhs, singular);
  if (singular == 1) throw NumericalError(kSingularText);
  copy_array(work, Ainv);
}

void NR_REG::polynomial_regression(const Matrix& data, int N, int m, std::vector<double>& c) {
  StoreOneBased(PolynomialFit(data, N, m, true).Coefficients(), c);
}

void NR_REG::nc_polynomial_regression(const Matrix& data, int N, int m, std::vector<double>& c) {
  StoreOneBased(PolynomialFit(data, N, m, false).Coefficients(), c);
}

void NR_REG::multiple_regression(const Matrix& D, const std::vector<double>& y, int N, int k,
                                 std::vector<double>& beta) {
  StoreOneBased(RowFit(D, N, k + 1).Coefficients(y), beta);
}

void NR_REG::nc_multiple_regression(const Matrix& D, const std::vector<double>& y, int N, int k,
                                    std::vector<double>& beta) {
  StoreOneBased(RowFit(D, N, k).Coefficients(y), beta);
}

void NR_REG::polynomial_covariance(const Matrix& data, int N, int m, bool withConstant,
                                   Matrix& covariance) {
  StoreOneBased(PolynomialFit(data, N, m, withConstant).Covariance(), covariance);
}

void NR_REG::multiple_covariance(const Matrix& D, int N, int p, Matrix& covariance) {
  StoreOneBased(RowFit(D, N, p).Covariance(), covariance);
}

void NR_REG::multiple_regression_columns(std::span<const std::vector<double>* const> columns,
                                         bool withConstant, const std::vector<double>& y, int N,
                                         std::vector<double>& beta, Matrix& covariance) {
  ColumnSource source(columns, withConstant, N);
  const int p = source.Size();
  const MultipleFit<ColumnSource> fit(std::move(source), N, p);
  StoreOneBased(fit.Coefficients(y), beta);
  StoreOneBased(fit.Covariance(), covariance);
}

}  // namespace varkolin
