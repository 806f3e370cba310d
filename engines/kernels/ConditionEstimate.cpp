#include "engines/kernels/ConditionEstimate.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace varkolin {

namespace {

// Hager's iteration settles in two or three steps; five is LAPACK's bound
// as well.
constexpr int kMaxIterations = 5;

bool AllFinite(const std::vector<double>& v) {
  for (double x : v) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

double SumOfMagnitudes(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += std::fabs(x);
  return sum;
}

// The solves read the row-major factors row by row, both ways round: the
// transposed solve runs the triangles as column sweeps so that it never
// strides down a column of a large matrix.
template <class RowAt>
class FactoredSolves {
 public:
  FactoredSolves(RowAt row, const std::vector<int>& permutation)
      : row_(row), perm_(permutation), n_(permutation.size()) {}

  // b := A⁻¹ b.
  void Solve(std::vector<double>& b) const {
    std::vector<double> y(n_);
    for (std::size_t j = 0; j < n_; ++j) {
      const double* row = row_(j);
      double sum = b[static_cast<std::size_t>(perm_[j])];
      for (std::size_t l = 0; l < j; ++l) sum -= row[l] * y[l];
      y[j] = sum;
    }
    for (std::size_t k = n_; k-- > 0;) {
      const double* row = row_(k);
      double sum = y[k];
      for (std::size_t l = k + 1; l < n_; ++l) sum -= row[l] * y[l];
      y[k] = sum / row[k];
    }
    b = std::move(y);
  }

  // b := A⁻ᵀ b. With PA = LU, Aᵀ = Uᵀ Lᵀ P.
  void SolveTransposed(std::vector<double>& b) const {
    std::vector<double> w = b;
    for (std::size_t i = 0; i < n_; ++i) {
      const double* row = row_(i);
      w[i] /= row[i];
      for (std::size_t k = i + 1; k < n_; ++k) w[k] -= row[k] * w[i];
    }
    for (std::size_t i = n_; i-- > 0;) {
      const double* row = row_(i);
      for (std::size_t k = 0; k < i; ++k) w[k] -= row[k] * w[i];
    }
    for (std::size_t i = 0; i < n_; ++i) b[static_cast<std::size_t>(perm_[i])] = w[i];
  }

 private:
  RowAt row_;
  const std::vector<int>& perm_;
  std::size_t n_;
};

// Lower bound of ‖A⁻¹‖₁; infinity when a solve overflowed.
template <class RowAt>
double InverseOneNorm(const FactoredSolves<RowAt>& solves, std::size_t n) {
  constexpr double kInfinity = HUGE_VAL;
  std::vector<double> x(n, 1.0 / static_cast<double>(n));
  std::vector<double> sign(n, 0.0);
  double estimate = 0.0;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    std::vector<double> y = x;
    solves.Solve(y);
    if (!AllFinite(y)) return kInfinity;
    const double norm = SumOfMagnitudes(y);
    // No progress: the previous vertex was the best this search finds.
    if (iteration > 0 && norm <= estimate) break;
    estimate = norm;
    bool sameSigns = iteration > 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double s = y[i] >= 0.0 ? 1.0 : -1.0;
      sameSigns = sameSigns && s == sign[i];
      sign[i] = s;
    }
    // The same signs give the same gradient: a local maximum.
    if (sameSigns) break;
    std::vector<double> z = sign;
    solves.SolveTransposed(z);
    if (!AllFinite(z)) return kInfinity;
    std::size_t best = 0;
    double largest = -1.0;
    double along = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      along += z[i] * x[i];
      if (std::fabs(z[i]) > largest) {
        largest = std::fabs(z[i]);
        best = i;
      }
    }
    // The gradient promises no unit vector more than the current point.
    if (iteration > 0 && largest <= along) break;
    x.assign(n, 0.0);
    x[best] = 1.0;
  }
  // Higham's alternating vector catches the matrices on which the vertex
  // search stalls early.
  std::vector<double> alternating(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double magnitude =
        n > 1 ? 1.0 + static_cast<double>(i) / static_cast<double>(n - 1) : 1.0;
    alternating[i] = i % 2 == 0 ? magnitude : -magnitude;
  }
  solves.Solve(alternating);
  if (!AllFinite(alternating)) return kInfinity;
  const double alternative = 2.0 * SumOfMagnitudes(alternating) / (3.0 * static_cast<double>(n));
  return alternative > estimate ? alternative : estimate;
}

}  // namespace

double ConditionEstimate::OneNorm(const Matrix& a) {
  std::vector<double> columns;
  for (const auto& row : a) {
    if (columns.size() < row.size()) columns.resize(row.size(), 0.0);
    for (std::size_t j = 0; j < row.size(); ++j) columns[j] += std::fabs(row[j]);
  }
  double largest = 0.0;
  for (double c : columns) largest = c > largest ? c : largest;
  return largest;
}

double ConditionEstimate::ReciprocalOneNorm(double oneNormOfA, const Matrix& lu,
                                            const std::vector<int>& permutation) {
  const std::size_t n = lu.size();
  if (n == 0 || permutation.size() != n || !(oneNormOfA > 0.0)) return 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (lu[i].size() != n || lu[i][i] == 0.0) return 0.0;
  }
  const auto row = [&lu](std::size_t i) { return lu[i].data(); };
  const double inverseNorm = InverseOneNorm(FactoredSolves(row, permutation), n);
  const double reciprocal = 1.0 / oneNormOfA / inverseNorm;
  return std::isfinite(reciprocal) ? reciprocal : 0.0;
}

double ConditionEstimate::ReciprocalOneNorm(double oneNormOfA, const double* lu,
                                            const std::vector<int>& permutation) {
  const std::size_t n = permutation.size();
  if (n == 0 || lu == nullptr || !(oneNormOfA > 0.0)) return 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (lu[i * n + i] == 0.0) return 0.0;
  }
  const auto row = [lu, n](std::size_t i) { return lu + i * n; };
  const double inverseNorm = InverseOneNorm(FactoredSolves(row, permutation), n);
  const double reciprocal = 1.0 / oneNormOfA / inverseNorm;
  return std::isfinite(reciprocal) ? reciprocal : 0.0;
}

}  // namespace varkolin
