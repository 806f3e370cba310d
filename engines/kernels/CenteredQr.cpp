/*
 * Fits least squares by centring each non-intercept column on its mean (only when a constant,
 * finite, non-zero column exists), scaling every column to unit norm, and factoring with
 * Householder reflections kept in place in z_, with R's diagonal in rdiag_. The constructor does
 * all the work and sets kSingular for more columns than rows, a zero column or a dependent one.
 * Solve applies the reflectors and back-substitutes for the centred, scaled coefficients gamma,
 * and ToOriginal maps them back. CovarianceFactor multiplies the same map, as the matrix from
 * Transformation, by R⁻¹.
 */
#include "engines/kernels/CenteredQr.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace varkolin {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

using Column = CenteredQr::Column;
using LongMatrix = CenteredQr::ExtendedMatrix;

}  // namespace

CenteredQr::CenteredQr(std::vector<Column> columns) : z_(std::move(columns)) {
  p_ = static_cast<int>(z_.size());
  n_ = p_ == 0 ? 0 : static_cast<int>(z_[0].size());
  if (p_ > n_) {
    outcome_ = KernelStatus::kSingular;
    return;
  }
  mean_.assign(p_, 0.0L);
  scale_.assign(p_, 1.0L);
  FindIntercept();
  std::vector<long double> magnitude(p_, 1.0L);
  for (int j = 0; j < p_; ++j) {
    Column& col = z_[j];
    long double uncentered = 0.0L;
    for (double v : col) uncentered += static_cast<long double>(v) * v;
    uncentered = std::sqrt(uncentered);
    // Only with an intercept found are the other columns centred; the intercept itself keeps its
    // constant value.
    if (j != intercept_ && intercept_ >= 0) {
      long double sum = 0.0L;
      for (double v : col) sum += v;
      mean_[j] = sum / n_;
      for (double& v : col) v = static_cast<double>(v - mean_[j]);
    }
    long double norm = 0.0L;
    for (double v : col) norm += static_cast<long double>(v) * v;
    norm = std::sqrt(norm);
    // A column that centring wipes out (a constant beside the intercept)
    // or that is zero everywhere carries no information of its own.
    if (norm == 0.0L) {
      outcome_ = KernelStatus::kSingular;
      return;
    }
    scale_[j] = norm;
    // Ratio of the raw to the centred norm, so Factor's tolerance grows for columns centring
    // shrank. Values 1000 and 1001 give about 1414.9 / 0.707 ≈ 2001.
    magnitude[j] = uncentered / norm;
    for (double& v : col) v = static_cast<double>(v / norm);
  }
  Factor(magnitude);
}

std::vector<long double> CenteredQr::Solve(const std::vector<double>& r) const {
  std::vector<long double> b(r.begin(), r.end());
  for (int k = 0; k < p_; ++k) {
    const Column& v = z_[k];
    long double s = 0.0L;
    for (int i = k; i < n_; ++i) s += v[i] * b[i];
    // Each reflector is H = I − v·vᵀ / v[k], since vᵀv = 2·v[k] for the normalised vectors Factor
    // stores.
    s = -s / v[k];
    for (int i = k; i < n_; ++i) b[i] += s * v[i];
  }
  std::vector<long double> gamma(p_, 0.0L);
  for (int k = p_ - 1; k >= 0; --k) {
    long double s = b[k];
    // Entry k of R's column j, for k < j, is stored above the diagonal in z_[j][k].
    for (int j = k + 1; j < p_; ++j) s -= z_[j][k] * gamma[j];
    gamma[k] = s / rdiag_[k];
  }
  return ToOriginal(gamma);
}

LongMatrix CenteredQr::TriangularInverse() const {
  // R⁻¹ column by column (upper triangular).
  LongMatrix rinv(p_, std::vector<long double>(p_, 0.0L));
  for (int c = 0; c < p_; ++c) {
    rinv[c][c] = 1.0L / rdiag_[c];
    for (int r = c - 1; r >= 0; --r) {
      long double s = 0.0L;
      // Back substitution for column c of R⁻¹, using R's entries above the diagonal in z_ and its
      // diagonal in rdiag_.
      for (int k = r + 1; k <= c; ++k) s += z_[k][r] * rinv[k][c];
      rinv[r][c] = -s / rdiag_[r];
    }
  }
  return rinv;
}

LongMatrix CenteredQr::CovarianceFactor() const {
  // β = L·γ and cov(γ) = R⁻¹R⁻ᵀ, so F = L·R⁻¹.
  const LongMatrix rinv = TriangularInverse();
  const LongMatrix l = Transformation();
  LongMatrix f(p_, std::vector<long double>(p_, 0.0L));
  for (int i = 0; i < p_; ++i)
    for (int c = 0; c < p_; ++c) {
      long double s = 0.0L;
      // R⁻¹ is upper triangular, so only rows k ≤ c of column c are non-zero.
      for (int k = 0; k <= c; ++k) s += l[i][k] * rinv[k][c];
      f[i][c] = s;
    }
  return f;
}

LongMatrix CenteredQr::OuterProduct(const LongMatrix& f) {
  const std::size_t p = f.size();
  LongMatrix out(p, std::vector<long double>(p, 0.0L));
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j) {
      long double s = 0.0L;
      for (std::size_t c = 0; c < f[i].size(); ++c) s += f[i][c] * f[j][c];
      out[i][j] = s;
    }
  return out;
}

LongMatrix CenteredQr::Covariance() const {
  return OuterProduct(CovarianceFactor());
}

double CenteredQr::Condition() const {
  // ‖R‖₁·‖R⁻¹‖₁ of the centred, unit-norm columns: the factor by which a
  // rounding of the data, or of R as it is stored, may grow in R⁻¹.
  const LongMatrix rinv = TriangularInverse();
  long double norm = 0.0L;
  long double inverseNorm = 0.0L;
  for (int c = 0; c < p_; ++c) {
    long double column = std::fabs(rdiag_[c]);
    long double inverseColumn = 0.0L;
    // The 1-norm column sum of R takes the diagonal from rdiag_ and the entries above it from z_.
    for (int r = 0; r < c; ++r) column += std::fabs(static_cast<long double>(z_[c][r]));
    for (int r = 0; r <= c; ++r) inverseColumn += std::fabs(rinv[r][c]);
    norm = std::max(norm, column);
    inverseNorm = std::max(inverseNorm, inverseColumn);
  }
  return static_cast<double>(norm * inverseNorm);
}

void CenteredQr::FindIntercept() {
  // The first constant, finite, non-zero column wins. A constant zero column is never chosen, and
  // its zero norm later makes the fit singular.
  for (int j = 0; j < p_ && n_ > 0; ++j) {
    const double v = z_[j][0];
    if (v == 0.0 || !std::isfinite(v)) continue;
    bool constant = true;
    for (int i = 1; i < n_ && constant; ++i) constant = z_[j][i] == v;
    if (constant) {
      intercept_ = j;
      interceptValue_ = v;
      return;
    }
  }
}

void CenteredQr::Factor(const std::vector<long double>& magnitude) {
  rdiag_.assign(p_, 0.0L);
  // Rounding leaves an exactly dependent column a remainder of a few ulps
  // of its own size, growing with the length of the sums.
  const long double tolerance = 20.0L * kEps * std::sqrt(static_cast<long double>(n_)) * p_;
  for (int k = 0; k < p_; ++k) {
    Column& v = z_[k];
    long double norm = 0.0L;
    for (int i = k; i < n_; ++i) norm += static_cast<long double>(v[i]) * v[i];
    norm = std::sqrt(norm);
    // A NaN column is not singular here; it makes the results NaN.
    if (!(norm > tolerance * magnitude[k]) && !std::isnan(norm)) {
      outcome_ = KernelStatus::kSingular;
      return;
    }
    // Taking norm with v[k]'s sign makes v[k] ≥ 1 after the added 1, so the division by v[k] never
    // meets cancellation.
    if (v[k] < 0) norm = -norm;
    for (int i = k; i < n_; ++i) v[i] = static_cast<double>(v[i] / norm);
    v[k] += 1.0;
    for (int j = k + 1; j < p_; ++j) {
      Column& w = z_[j];
      long double s = 0.0L;
      for (int i = k; i < n_; ++i) s += static_cast<long double>(v[i]) * w[i];
      s = -s / v[k];
      for (int i = k; i < n_; ++i) w[i] = static_cast<double>(w[i] + s * v[i]);
    }
    // The reflector takes the column to −norm·e_k, so R's diagonal is −norm.
    rdiag_[k] = -norm;
  }
}

LongMatrix CenteredQr::Transformation() const {
  LongMatrix l(p_, std::vector<long double>(p_, 0.0L));
  for (int j = 0; j < p_; ++j) l[j][j] = 1.0L / scale_[j];
  if (intercept_ >= 0) {
    for (int j = 0; j < p_; ++j) {
      // Row intercept_ of L carries each slope's share of the intercept shift that ToOriginal
      // applies to a single vector.
      if (j != intercept_) l[intercept_][j] = -mean_[j] / (scale_[j] * interceptValue_);
    }
  }
  return l;
}

std::vector<long double> CenteredQr::ToOriginal(const std::vector<long double>& gamma) const {
  std::vector<long double> beta(p_, 0.0L);
  for (int j = 0; j < p_; ++j) beta[j] = gamma[j] / scale_[j];
  if (intercept_ >= 0) {
    long double shift = 0.0L;
    for (int j = 0; j < p_; ++j) {
      if (j != intercept_) shift += beta[j] * mean_[j];
    }
    // The centred fit's intercept absorbs Σ mean_j·beta_j. Dividing by interceptValue_ allows an
    // intercept column whose constant is not 1.
    beta[intercept_] -= shift / interceptValue_;
  }
  return beta;
}

}  // namespace varkolin
