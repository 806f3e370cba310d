#include "engines/kernels/NR_REG.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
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

// A value with the rounding error of the operations that made it.
struct Compensated {
  long double value = 0.0L;
  long double error = 0.0L;
  long double Sum() const { return value + error; }
};

// a + b = value + error exactly (Knuth's two-sum).
Compensated TwoSum(long double a, long double b) {
  const long double sum = a + b;
  const long double bVirtual = sum - a;
  return {sum, (a - (sum - bVirtual)) + (b - bVirtual)};
}

// a·b = value + error exactly (Dekker's product with Veltkamp's split, for
// whatever width the extended type has).
Compensated TwoProduct(long double a, long double b) {
  constexpr long double kSplit =
      static_cast<long double>(1ULL << ((std::numeric_limits<long double>::digits + 1) / 2)) + 1.0L;
  const auto split = [](long double v) {
    const long double scaled = kSplit * v;
    const long double high = scaled - (scaled - v);
    return std::pair<long double, long double>(high, v - high);
  };
  const long double product = a * b;
  const auto [aHigh, aLow] = split(a);
  const auto [bHigh, bLow] = split(b);
  return {product, ((aHigh * bHigh - product) + aHigh * bLow + aLow * bHigh) + aLow * bLow};
}

// Σ c[k − first]·x^k for k = first..m by Horner's rule, with every step's
// rounding error carried along (compensated Horner): as accurate as an
// evaluation in twice the extended precision.
Compensated CompensatedHorner(const std::vector<long double>& c, int first, int m, long double x) {
  Compensated s;
  for (int k = m; k >= 0; --k) {
    const Compensated product = TwoProduct(s.value, x);
    const Compensated sum = TwoSum(product.value, k >= first ? c[k - first] : 0.0L);
    s.error = s.error * x + (product.error + sum.error);
    s.value = sum.value;
  }
  return s;
}

// A polynomial in x as a least-squares problem over t = (x − centre)/spread:
// powers of t stay near 1 in size, so the columns are far less collinear
// than powers of x. The solution is refined, and the fitted values taken,
// in powers of t: in powers of x, far from the origin, the terms are many
// orders larger than the values they cancel down to, and neither extended
// precision nor any rounding of the coefficients carries them. Powers of x
// are only the form the coefficients are handed out in.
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
    // A centre that is a double and a spread that is a power of 2 make
    // every t exact: the problem in t is then the problem in x itself, not
    // one a rounding away from it, which an exact fit would show.
    long double mean = 0.0L;
    if (withConstant && N > 0) {
      for (double v : x_) mean += v;
      mean /= N;
    }
    const auto centre = static_cast<long double>(static_cast<double>(mean));
    long double reach = 0.0L;
    for (double v : x_) reach = std::max(reach, std::fabs(v - centre));
    long double spread = 1.0L;  // every x alike: QR reports the dependence
    if (reach > 0.0L && std::isfinite(static_cast<double>(reach))) {
      spread = std::exp2(std::ceil(std::log2(reach)));
    }
    const int p = m - first_ + 1;
    t_.resize(N);
    std::vector<Column> columns(p, Column(N, 0.0));
    for (int i = 0; i < N; ++i) {
      t_[i] = (x_[i] - centre) / spread;
      long double power = 1.0L;
      for (int k = 0; k <= m; ++k) {
        if (k >= first_) columns[k - first_][i] = static_cast<double>(power);
        power *= t_[i];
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

  // Coefficients of x^first .. x^m.
  std::vector<long double> Coefficients() const { return Solve().InX; }

  NR_REG::LinearFit Fit() const {
    const Solution solution = Solve();
    NR_REG::LinearFit fit;
    StoreOneBased(solution.InX, fit.Coefficients);
    const std::vector<long double> rounded(fit.Coefficients.begin() + 1, fit.Coefficients.end());
    fit.Fitted.assign(n_, 0.0);
    for (int i = 0; i < n_; ++i) {
      const Compensated value = solution.EvaluateInX
                                    ? CompensatedHorner(solution.InX, first_, m_, x_[i])
                                    : CompensatedHorner(solution.InT, first_, m_, t_[i]);
      fit.Fitted[i] = static_cast<double>(value.Sum());
      const long double residual = (y_[i] - value.value) - value.error;
      fit.ResidualSquares += residual * residual;
      const auto drift = static_cast<double>(std::fabs(Evaluate(rounded, x_[i]) - value.Sum()));
      fit.CoefficientDrift = std::max(fit.CoefficientDrift, drift);
    }
    StoreOneBased(Covariance(), fit.Covariance);
    fit.Condition = qr_->Condition();
    return fit;
  }

  // The coefficients in x are convert_ times those in t: their covariance
  // is that map applied to the factor of the one in t, then squared, so
  // that nothing large cancels (see CenteredQr::CovarianceFactor).
  LongMatrix Covariance() const {
    const LongMatrix ft = qr_->CovarianceFactor();
    const int p = qr_->Size();
    LongMatrix fx(p, std::vector<long double>(p, 0.0L));
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) {
        long double s = 0.0L;
        for (int k = 0; k < p; ++k) s += convert_[i][k] * ft[k][j];
        fx[i][j] = s;
      }
    return CenteredQr::OuterProduct(fx);
  }

 private:
  struct Solution {
    std::vector<long double> InT;  // coefficients of t^first .. t^m
    std::vector<long double> InX;  // the same in powers of x
    bool EvaluateInX = false;
  };

  // Refined, and later evaluated, in the form whose terms are the smaller:
  // the rounding of a sum is that of its largest terms. Far from the origin
  // that is t; near it, where the powers of x are no larger than the values
  // (and an exact fit's coefficients come out exact), it is x.
  Solution Solve() const {
    Solution s;
    s.InT = Refine(
        qr_->Solve(y_),
        [this](const std::vector<long double>& a, int i) {
          return CompensatedHorner(a, first_, m_, t_[i]);
        },
        false);
    s.InX = Convert(s.InT);
    long double termsInT = 0.0L;
    long double termsInX = 0.0L;
    for (int i = 0; i < n_; ++i) {
      termsInT += Terms(s.InT, t_[i]);
      termsInX += Terms(s.InX, x_[i]);
    }
    s.EvaluateInX = termsInX <= termsInT;
    if (s.EvaluateInX) {
      s.InX = Refine(
          Convert(qr_->Solve(y_)),
          [this](const std::vector<long double>& c, int i) {
            return CompensatedHorner(c, first_, m_, x_[i]);
          },
          true);
    }
    return s;
  }

  // Iterative refinement against residuals taken in twice the extended
  // precision: with the residuals rounded like the fitted values, the
  // corrections only stir the last digits (an exact fit's coefficients
  // wander around their exact values instead of reaching them);
  // the corrections come from the factorisation in t, mapped to x when the
  // coefficients are in x.
  template <typename Evaluator>
  std::vector<long double> Refine(std::vector<long double> a, const Evaluator& at, bool inX) const {
    std::vector<double> residual(n_);
    for (int pass = 0; pass < kRefinementPasses; ++pass) {
      for (int i = 0; i < n_; ++i) {
        const Compensated value = at(a, i);
        residual[i] = static_cast<double>((y_[i] - value.value) - value.error);
      }
      const std::vector<long double> solved = qr_->Solve(residual);
      const std::vector<long double> delta = inX ? Convert(solved) : solved;
      long double change = 0.0L;
      long double size = 0.0L;
      for (std::size_t j = 0; j < a.size(); ++j) {
        a[j] += delta[j];
        change = std::max(change, std::fabs(delta[j]));
        size = std::max(size, std::fabs(a[j]));
      }
      if (!(change > size * 1e-19L)) break;
    }
    return a;
  }

  // Σ |c_k·x^k|.
  long double Terms(const std::vector<long double>& c, long double x) const {
    long double sum = 0.0L;
    long double power = first_ == 1 ? x : 1.0L;
    for (long double ck : c) {
      sum += std::fabs(ck * power);
      power *= x;
    }
    return sum;
  }

  std::vector<long double> Convert(const std::vector<long double>& a) const {
    std::vector<long double> c(a.size(), 0.0L);
    for (std::size_t j = 0; j < a.size(); ++j)
      for (std::size_t k = j; k < a.size(); ++k) c[j] += convert_[j][k] * a[k];
    return c;
  }

  long double Evaluate(const std::vector<long double>& c, double x) const {
    return CompensatedHorner(c, first_, m_, x).Sum();
  }

  int n_;
  int m_;
  int first_;
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<long double> t_;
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
    // The arrays of every row besides the factors come first: the fitted
    // values, which outlive the fit, and the refinement's residuals. Below
    // the factors, they leave all that the fit frees at the heap's top in
    // one piece, which the allocator gives back at once (with the server's
    // thresholds) instead of keeping it through the report.
    work_.assign(N, 0.0);
    refinement_.assign(N, 0.0);
    std::vector<Column> columns(p, Column(N, 0.0));
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < N; ++i) columns[j][i] = at_(i, j);
    FactorColumns(qr_, std::move(columns));
  }

  // y[1..N].
  std::vector<long double> Coefficients(const std::vector<double>& y) {
    if (static_cast<int>(y.size()) <= n_) throw NumericalError(kDimensionText);
    std::vector<double>& residual = refinement_;
    std::copy(y.begin() + 1, y.begin() + 1 + n_, residual.begin());
    std::vector<long double> beta = qr_->Solve(residual);
    for (int pass = 0; pass < kRefinementPasses; ++pass) {
      for (int i = 0; i < n_; ++i) {
        const Compensated fitted = Row(beta, i);
        residual[i] = static_cast<double>((y[i + 1] - fitted.value) - fitted.error);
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

  // The fitted values come from the refined coefficients in extended
  // precision: rounded to doubles, the coefficients of regressors far from
  // 0 lose more than the residuals are worth.
  NR_REG::LinearFit Fit(const std::vector<double>& y) && {
    const std::vector<long double> beta = Coefficients(y);
    NR_REG::LinearFit fit;
    StoreOneBased(beta, fit.Coefficients);
    StoreOneBased(Covariance(), fit.Covariance);
    fit.Condition = qr_->Condition();
    fit.Fitted = std::move(work_);
    const std::vector<long double> rounded(fit.Coefficients.begin() + 1, fit.Coefficients.end());
    for (int i = 0; i < n_; ++i) {
      const Compensated value = Row(beta, i);
      fit.Fitted[i] = static_cast<double>(value.Sum());
      const long double residual = (y[i + 1] - value.value) - value.error;
      fit.ResidualSquares += residual * residual;
      const auto drift = static_cast<double>(std::fabs(Row(rounded, i).Sum() - value.Sum()));
      fit.CoefficientDrift = std::max(fit.CoefficientDrift, drift);
    }
    return fit;
  }

 private:
  // Σ beta[j]·x(i, j) with the rounding of every product and sum carried
  // along: regressors far from 0 make terms much larger than their sum.
  Compensated Row(const std::vector<long double>& beta, int i) const {
    Compensated s;
    for (int j = 0; j < p_; ++j) {
      const Compensated product = TwoProduct(beta[j], at_(i, j));
      const Compensated sum = TwoSum(s.value, product.value);
      s.value = sum.value;
      s.error += sum.error + product.error;
    }
    return s;
  }

  Source at_;
  int n_;
  int p_;
  std::vector<double> work_;
  std::vector<double> refinement_;
  std::optional<CenteredQr> qr_;
};

MultipleFit<RowSource> RowFit(const NR_REG::Matrix& D, int N, int p) {
  if (N < 0 || p < 0) throw NumericalError(kSingularText);
  return MultipleFit<RowSource>(RowSource(D, N, p), N, p);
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

NR_REG::LinearFit NR_REG::polynomial_fit(const Matrix& data, int N, int m, bool withConstant) {
  return PolynomialFit(data, N, m, withConstant).Fit();
}

NR_REG::LinearFit NR_REG::multiple_fit(const Matrix& D, const std::vector<double>& y, int N,
                                       int p) {
  return RowFit(D, N, p).Fit(y);
}

NR_REG::LinearFit NR_REG::multiple_fit_columns(std::span<const std::vector<double>* const> columns,
                                               bool withConstant, const std::vector<double>& y,
                                               int N) {
  ColumnSource source(columns, withConstant, N);
  const int p = source.Size();
  return MultipleFit<ColumnSource>(std::move(source), N, p).Fit(y);
}

void NR_REG::multiple_regression_columns(std::span<const std::vector<double>* const> columns,
                                         bool withConstant, const std::vector<double>& y, int N,
                                         std::vector<double>& beta, Matrix& covariance) {
  LinearFit fit = multiple_fit_columns(columns, withConstant, y, N);
  beta = std::move(fit.Coefficients);
  covariance = std::move(fit.Covariance);
}

}  // namespace varkolin
