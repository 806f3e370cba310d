/*
 * Implements both QR forms declared with this class. The compact 1-based form is used in this
 * order: Factor leaves reflector vectors below the diagonal, their normalisers in c and R's
 * diagonal in d; SolveR and Unpack read that layout, and Update and Rotate then work on the
 * unpacked R and Q^T. The 0-based PivotedProjection calls ColumnLength at every step, both to
 * choose the pivot column and to size its reflector.
 */
#include "engines/kernels/QrDecomposition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace varkolin {

namespace {

double Sign(double a, double b) {
  return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

}  // namespace

KernelOutcome QrDecomposition::Factor(Matrix& a, int n, std::vector<double>& c,
                                      std::vector<double>& d) {
  bool regular = true;
  // Only columns 1..n-1 get a reflector; the last diagonal element is taken as it stands after the
  // loop.
  for (int k = 1; k < n; ++k) {
    // Scaling the column by its largest element first keeps the sum of
    // squares from overflowing or vanishing.
    double scale = 0;
    for (int i = k; i <= n; ++i) scale = std::max(scale, std::fabs(a[i][k]));
    if (scale == 0.0) {
      regular = false;
      // c = 0 marks "no reflector" for Unpack, and d = 0 leaves a zero on R's diagonal.
      c[k] = d[k] = 0.0;
      continue;
    }
    for (int i = k; i <= n; ++i) a[i][k] /= scale;
    double sum = 0;
    for (int i = k; i <= n; ++i) sum += a[i][k] * a[i][k];
    // sigma takes the sign of a[k][k], so the next line adds like-signed numbers and cannot
    // cancel.
    const double sigma = Sign(std::sqrt(sum), a[k][k]);
    a[k][k] += sigma;
    // c[k] is half the squared length of the reflector vector u (|u|² = 2σ² + 2σ·a_kk), so H = I −
    // u uᵀ / c[k]. Column (3, 4): scale 4 gives (0.75, 1), sigma = 1.25, a_kk becomes 2, and c =
    // 2.5.
    c[k] = sigma * a[k][k];
    // This is R's diagonal for the unscaled column: for (3, 4), d = −4·1.25 = −5, its length with
    // the sign opposite to a_kk.
    d[k] = -scale * sigma;
    for (int j = k + 1; j <= n; ++j) {
      double s = 0;
      for (int i = k; i <= n; ++i) s += a[i][k] * a[i][j];
      // tau = u·a_j / c[k]; subtracting tau·u applies H_k to column j.
      const double tau = s / c[k];
      for (int i = k; i <= n; ++i) a[i][j] -= tau * a[i][k];
    }
  }
  d[n] = a[n][n];
  if (d[n] == 0.0) regular = false;
  return regular ? KernelStatus::kSuccess : KernelStatus::kSingular;
}

void QrDecomposition::SolveR(const Matrix& a, int n, const std::vector<double>& d,
                             std::vector<double>& b) {
  // Back substitution from the bottom row; the diagonal comes from d, because a's diagonal still
  // holds reflector entries.
  b[n] /= d[n];
  for (int i = n - 1; i >= 1; --i) {
    double sum = 0;
    for (int j = i + 1; j <= n; ++j) sum += a[i][j] * b[j];
    b[i] = (b[i] - sum) / d[i];
  }
}

void QrDecomposition::Unpack(Matrix& a, int n, const std::vector<double>& c,
                             const std::vector<double>& d, Matrix& qt) {
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) qt[i][j] = 0.0;
    qt[i][i] = 1.0;
  }
  // Q^T = H_{n-1} ... H_1, applied to the identity reflector by reflector; a
  // zero column has no reflector.
  for (int k = 1; k < n; ++k) {
    if (c[k] == 0.0) continue;
    for (int j = 1; j <= n; ++j) {
      double acc = 0;
      for (int i = k; i <= n; ++i) acc += a[i][k] * qt[i][j];
      acc /= c[k];
      for (int i = k; i <= n; ++i) qt[i][j] -= acc * a[i][k];
    }
  }
  // This must follow the Q^T loop, which still reads the reflectors stored below the diagonal
  // before they are zeroed here.
  for (int i = 1; i <= n; ++i) {
    a[i][i] = d[i];
    for (int j = 1; j < i; ++j) a[i][j] = 0.0;
  }
}

void QrDecomposition::Update(Matrix& r, Matrix& qt, int n, std::vector<double>& u,
                             const std::vector<double>& v) {
  int k = n;
  // k ends at the last nonzero element of u. When u is all zero, k = 1, no rotation runs and R
  // gains nothing.
  while (k >= 1 && u[k] == 0.0) {
    --k;
  }
  if (k < 1) {
    k = 1;
  }
  // Fold u into its first element by rotations from the bottom up; R turns
  // upper Hessenberg, and u[i] carries the norm of u[i..k].
  for (int i = k - 1; i >= 1; --i) {
    // The rotation is applied to r and qt but not to u, so u's folded value is set by hand as a
    // hypotenuse scaled against overflow. For (3, 4) this gives 4·√(1 + 0.5625) = 5.
    Rotate(r, qt, n, i, u[i], -u[i + 1]);
    if (u[i] == 0.0) {
      u[i] = std::fabs(u[i + 1]);
    } else if (std::fabs(u[i]) > std::fabs(u[i + 1])) {
      u[i] = std::fabs(u[i]) * std::sqrt(1.0 + (u[i + 1] / u[i]) * (u[i + 1] / u[i]));
    } else {
      u[i] = std::fabs(u[i + 1]) * std::sqrt(1.0 + (u[i] / u[i + 1]) * (u[i] / u[i + 1]));
    }
  }
  for (int j = 1; j <= n; ++j) {
    // Once u has been rotated onto its first element, (Q^T Q) u v^T touches only R's first row.
    r[1][j] += u[1] * v[j];
  }
  // Bring the Hessenberg matrix back to upper triangular.
  for (int i = 1; i < k; ++i) {
    Rotate(r, qt, n, i, r[i][i], -r[i + 1][i]);
  }
}

void QrDecomposition::Rotate(Matrix& r, Matrix& qt, int n, int i, double a, double b) {
  double c;
  double s;
  // With a = 0 the rotation is a signed row swap: c = 0 and s = sign(b) send (0, −b) to (|b|, 0).
  if (a == 0.0) {
    c = 0.0;
    s = b >= 0.0 ? 1.0 : -1.0;
  } else if (std::fabs(a) > std::fabs(b)) {
    // Divide by the larger of the two so that f*f cannot overflow.
    const double f = b / a;
    const double m = 1.0 / std::sqrt(1.0 + f * f);
    c = a >= 0.0 ? m : -m;
    s = f * c;
  } else {
    // For (a, b) = (3, 4): f = 0.75, m = 0.8, s = 0.8 and c = 0.6, so the top becomes 0.6·3 +
    // 0.8·4 = 5 and the bottom 0.
    const double f = a / b;
    const double m = 1.0 / std::sqrt(1.0 + f * f);
    s = b >= 0.0 ? m : -m;
    c = f * s;
  }
  // r starts at column i: R is at most upper Hessenberg here, so rows i and i+1 are zero to the
  // left of i.
  for (int j = i; j <= n; ++j) {
    const double y = r[i][j];
    const double w = r[i + 1][j];
    r[i][j] = c * y - s * w;
    r[i + 1][j] = s * y + c * w;
  }
  for (int j = 1; j <= n; ++j) {
    const double y = qt[i][j];
    const double w = qt[i + 1][j];
    qt[i][j] = c * y - s * w;
    qt[i + 1][j] = s * y + c * w;
  }
}

double QrDecomposition::ColumnLength(const Matrix& A, std::size_t from, std::size_t j) {
  double largest = 0.0;
  for (std::size_t i = from; i < A.size(); ++i) {
    if (!std::isfinite(A[i][j])) return std::numeric_limits<double>::quiet_NaN();
    largest = std::max(largest, std::fabs(A[i][j]));
  }
  // Returning here avoids dividing by a zero maximum.
  if (largest == 0.0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = from; i < A.size(); ++i) {
    // Scaling by the largest entry keeps the sum near 1. Entries 1e200 and 1e200 give 1e200·√2,
    // where squaring them would overflow.
    const double v = A[i][j] / largest;
    sum += v * v;
  }
  return largest * std::sqrt(sum);
}

double QrDecomposition::PivotedProjection(Matrix& A, std::vector<double>& r,
                                          std::span<const double> rankFloor) {
  const std::size_t m = A.size();
  const std::size_t n = m == 0 ? 0 : A[0].size();
  double projected = 0.0;
  const std::size_t steps = std::min(m, n);
  for (std::size_t k = 0; k < steps; ++k) {
    // The column with the most left below row k goes next; a NaN length
    // never wins.
    std::size_t pivot = k;
    // Starting at −1 lets a zero-length column be chosen; a NaN length fails every comparison.
    double pivotLength = -1.0;
    for (std::size_t j = k; j < n; ++j) {
      const double length = ColumnLength(A, k, j);
      if (length > pivotLength) {
        pivotLength = length;
        pivot = j;
      }
    }
    if (pivot != k) {
      // Whole columns are swapped, rows above k included. r is not permuted because it is a
      // right-hand side.
      for (std::size_t i = 0; i < m; ++i) std::swap(A[i][k], A[i][pivot]);
    }
    // The negated test also stops on a NaN length or floor. rankFloor needs an entry for every
    // step, min(m, n) of them.
    if (!(pivotLength > rankFloor[k])) break;

    // Householder reflection taking A[k..][k] onto ±pivotLength·e_k.
    const double alpha = A[k][k] >= 0.0 ? -pivotLength : pivotLength;
    std::vector<double> v(m - k, 0.0);
    for (std::size_t i = k; i < m; ++i) v[i - k] = A[i][k];
    v[0] -= alpha;
    // This is |v|² in closed form, 2L(L + |A_kk|). Column (3, 4): L = 5, alpha = −5 and v = (8,
    // 4), giving vv = 80 = 64 + 16.
    const double vv = pivotLength * (pivotLength + std::fabs(A[k][k])) * 2.0;
    if (!(vv > 0.0)) break;
    const auto reflect = [&](auto&& at) {
      double dot = 0.0;
      for (std::size_t i = k; i < m; ++i) dot += v[i - k] * at(i);
      const double factor = 2.0 * dot / vv;
      for (std::size_t i = k; i < m; ++i) at(i) -= factor * v[i - k];
    };
    for (std::size_t j = k + 1; j < n; ++j) {
      reflect([&](std::size_t i) -> double& { return A[i][j]; });
    }
    reflect([&](std::size_t i) -> double& { return r[i]; });
    A[k][k] = alpha;
    // r[k] is final at this point, since every later reflector touches only rows below k.
    projected += r[k] * r[k];
  }
  return projected;
}

}  // namespace varkolin
