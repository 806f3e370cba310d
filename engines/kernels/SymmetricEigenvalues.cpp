#include "engines/kernels/SymmetricEigenvalues.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace varkolin {

namespace {

// The largest |S[i][j]| over j > i of every row i < n - 1, and the first
// column holding it. A rotation changes only rows p and q and the columns p
// and q of the other rows, so the search for the next pivot costs O(n) per
// rotation instead of a full O(n²) scan, with the same choice of pivot.
class RowMaxima {
 public:
  explicit RowMaxima(const Matrix& S) : S_(S), value_(S.size(), 0.0), column_(S.size(), 0) {
    for (std::size_t i = 0; i + 1 < S.size(); ++i) Rescan(i);
  }

  void Rescan(std::size_t i) {
    const std::size_t n = S_.size();
    if (i + 1 >= n) return;
    value_[i] = std::fabs(S_[i][i + 1]);
    column_[i] = i + 1;
    for (std::size_t j = i + 2; j < n; ++j) {
      // Strictly greater keeps the first of equal magnitudes.
      if (std::fabs(S_[i][j]) > value_[i]) {
        value_[i] = std::fabs(S_[i][j]);
        column_[i] = j;
      }
    }
  }

  // Row k < n - 1 had its elements in columns p and q (where > k) changed.
  void Update(std::size_t k, std::size_t p, std::size_t q) {
    if (column_[k] == p || column_[k] == q) {
      Rescan(k);
      return;
    }
    for (std::size_t c : {p, q}) {
      if (c <= k) continue;
      const double v = std::fabs(S_[k][c]);
      if (v > value_[k] || (v == value_[k] && c < column_[k])) {
        value_[k] = v;
        column_[k] = c;
      }
    }
  }

  // The first largest element in row-major order above the diagonal.
  double Largest(std::size_t& p, std::size_t& q) const {
    p = 0;
    for (std::size_t i = 1; i + 1 < S_.size(); ++i) {
      if (value_[i] > value_[p]) p = i;
    }
    q = column_[p];
    return value_[p];
  }

 private:
  const Matrix& S_;
  std::vector<double> value_;
  std::vector<std::size_t> column_;
};

// Whether S holds a value that is not finite: rotations spread it rather
// than remove it, and a NaN never passes the tolerance test (a run then
// ends at its limit) or zeroes the one element it is tested on (a run then
// ends settled on values that mean nothing).
bool HoldsNonFinite(const Matrix& S) {
  for (const auto& row : S) {
    for (double v : row) {
      if (!std::isfinite(v)) return true;
    }
  }
  return false;
}

// The rotations of the classical method, applied to S in place; with
// `vectors`, the same rotations accumulate in its columns. True when the
// largest off-diagonal magnitude came to the tolerance or below.
bool RotateToDiagonal(Matrix& S, double tolerance, long long maxRotations, Matrix* vectors) {
  const std::size_t n = S.size();
  for (const auto& row : S) {
    if (row.size() != n) throw std::invalid_argument("Matrix must be square.");
  }
  if (vectors != nullptr) {
    vectors->assign(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) (*vectors)[i][i] = 1.0;
  }
  if (n < 2) return true;
  RowMaxima maxima(S);
  for (long long rotation = 0;; ++rotation) {
    std::size_t p = 0;
    std::size_t q = 1;
    const double largest = maxima.Largest(p, q);
    // A NaN element never compares as larger; the rotation limit ends
    // that case.
    if (largest <= tolerance) return true;
    if (rotation >= maxRotations) return false;

    const double theta = std::atan2(2.0 * S[p][q], S[q][q] - S[p][p]);
    const double c = std::cos(theta / 2.0);
    const double s = std::sin(theta / 2.0);
    for (std::size_t k = 0; k < n; ++k) {
      if (k == p || k == q) continue;
      const double kp = S[k][p];
      const double kq = S[k][q];
      S[k][p] = S[p][k] = c * kp - s * kq;
      S[k][q] = S[q][k] = s * kp + c * kq;
    }
    const double P = S[p][p];
    const double Q = S[q][q];
    const double R = S[p][q];
    S[p][p] = c * c * P - 2.0 * s * c * R + s * s * Q;
    S[q][q] = s * s * P + 2.0 * s * c * R + c * c * Q;
    S[p][q] = S[q][p] = 0.0;
    if (vectors != nullptr) {
      for (auto& row : *vectors) {
        const double kp = row[p];
        const double kq = row[q];
        row[p] = c * kp - s * kq;
        row[q] = s * kp + c * kq;
      }
    }

    maxima.Rescan(p);
    maxima.Rescan(q);
    for (std::size_t k = 0; k < q && k + 1 < n; ++k) {
      if (k != p) maxima.Update(k, p, q);
    }
  }
}

// How rotations that ended (settled or not) leave S.
KernelStatus RotationStatus(bool settled, const Matrix& S) {
  if (HoldsNonFinite(S)) return KernelStatus::kNonFinite;
  return settled ? KernelStatus::kSuccess : KernelStatus::kNoConvergence;
}

// NaN last: a plain < is no strict order once a NaN is present.
bool Ascending(double a, double b) {
  return a < b || (!std::isnan(a) && std::isnan(b));
}

// Householder reduction of the square matrix a (its lower triangle read) to
// tridiagonal form: afterwards a's diagonal holds the diagonal and e[i] the
// element below it in column i - 1 (e[0] unused). Row i (from the last) is
// reflected onto its subdiagonal element and the reflection applied to the
// leading block. The block is kept whole and symmetric, both triangles
// equal to the bit, so that every sum runs along a row instead of down a
// column: each element is still the sum of the same products in the same
// order as the classical lower-triangle loops give it.
void Tridiagonalise(Matrix& a, std::vector<double>& e) {
  const std::size_t n = a.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) a[j][i] = a[i][j];
  }
  for (std::size_t i = n; i-- > 1;) {
    const std::size_t l = i - 1;
    double* u = a[i].data();
    double scale = 0;
    if (l > 0) {
      for (std::size_t k = 0; k <= l; ++k) scale += std::fabs(u[k]);
    }
    if (scale == 0) {
      e[i] = u[l];
      continue;
    }
    // Scaling first keeps the sum of squares from overflowing.
    double h = 0;
    for (std::size_t k = 0; k <= l; ++k) {
      u[k] /= scale;
      h += u[k] * u[k];
    }
    const double f0 = u[l];
    const double g0 = f0 >= 0 ? -std::sqrt(h) : std::sqrt(h);
    e[i] = scale * g0;
    h -= f0 * g0;
    u[l] = f0 - g0;
    // p = A u / h, accumulated a row of A (a column, by symmetry) at a
    // time: each element still sums its products in increasing k.
    std::fill(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(i), 0.0);
    for (std::size_t k = 0; k <= l; ++k) {
      const double uk = u[k];
      const double* row = a[k].data();
      for (std::size_t j = 0; j <= l; ++j) e[j] += row[j] * uk;
    }
    for (std::size_t j = 0; j <= l; ++j) e[j] /= h;
    double f = 0;
    for (std::size_t k = 0; k <= l; ++k) f += e[k] * u[k];
    // q = p - (uᵀp / 2h) u, then A -= u qᵀ + q uᵀ over the whole block:
    // element (j, k) above the diagonal gets the two products of (k, j)
    // swapped, the same sum.
    const double hh = f / (h + h);
    for (std::size_t k = 0; k <= l; ++k) e[k] -= hh * u[k];
    for (std::size_t r = 0; r <= l; ++r) {
      const double fr = u[r];
      const double gr = e[r];
      double* row = a[r].data();
      for (std::size_t k = 0; k <= l; ++k) row[k] -= fr * e[k] + gr * u[k];
    }
  }
}

}  // namespace

SymmetricEigenvalues::Spectrum SymmetricEigenvalues::Jacobi(Matrix S, double tolerance,
                                                            long long maxRotations) {
  Spectrum out;
  const bool settled = RotateToDiagonal(S, tolerance, maxRotations, nullptr);
  out.status = RotationStatus(settled, S);
  out.values.resize(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) out.values[i] = S[i][i];
  std::sort(out.values.begin(), out.values.end(), Ascending);
  return out;
}

SymmetricEigenvalues::Pairs SymmetricEigenvalues::JacobiPairs(Matrix S, double tolerance,
                                                              long long maxRotations) {
  Matrix columns;
  const bool settled = RotateToDiagonal(S, tolerance, maxRotations, &columns);
  const std::size_t n = S.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return Ascending(S[a][a], S[b][b]); });
  Pairs out;
  out.status = RotationStatus(settled, S);
  for (const std::size_t i : order) {
    out.Values.push_back(S[i][i]);
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = columns[k][i];
    out.Vectors.push_back(std::move(v));
  }
  return out;
}

SymmetricEigenvalues::Spectrum SymmetricEigenvalues::TridiagonalQl(Matrix a) {
  const std::size_t n = a.size();
  double largest = 0;
  for (const auto& row : a) {
    if (row.size() != n) throw std::invalid_argument("Matrix must be square.");
    for (double v : row) {
      if (!std::isfinite(v)) return {KernelStatus::kNonFinite, {}};
      largest = std::max(largest, std::fabs(v));
    }
  }
  // n times the largest entry bounds every eigenvalue. Within sight of the
  // largest double, the sums and doublings of the sweeps overflow and the
  // iteration settles on values that are wrong yet finite: refused as the
  // infinities they would be.
  if (largest * static_cast<double>(n) > std::numeric_limits<double>::max() / 8) {
    return {KernelStatus::kNonFinite, {}};
  }
  std::vector<double> d(n, 0.0), e(n, 0.0);
  Tridiagonalise(a, e);
  for (std::size_t i = 0; i < n; ++i) d[i] = a[i][i];

  // Implicit QL with Wilkinson's shift on the tridiagonal (d, e).
  for (std::size_t i = 1; i < n; ++i) e[i - 1] = e[i];
  if (n > 0) e[n - 1] = 0;
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  for (std::size_t l = 0; l < n; ++l) {
    int sweeps = 0;
    for (;;) {
      std::size_t m = l;
      // The first negligible subdiagonal element splits the matrix.
      for (; m + 1 < n; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) <= kEps * dd) break;
      }
      if (m == l) break;
      if (++sweeps > 30) return {KernelStatus::kNoConvergence, {}};
      double g = (d[l + 1] - d[l]) / (2 * e[l]);
      double r = std::hypot(g, 1.0);
      g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
      double s = 1, c = 1, p = 0;
      bool underflow = false;
      for (std::size_t i = m; i-- > l;) {
        const double f = s * e[i];
        const double b = c * e[i];
        r = std::hypot(f, g);
        e[i + 1] = r;
        if (r == 0) {
          // An underflow: the rotation is skipped and the sweep repeated.
          d[i + 1] -= p;
          e[m] = 0;
          underflow = true;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
      }
      if (underflow) continue;
      d[l] -= p;
      e[l] = g;
      e[m] = 0;
    }
  }
  std::sort(d.begin(), d.end());
  return {KernelStatus::kSuccess, std::move(d)};
}

}  // namespace varkolin
