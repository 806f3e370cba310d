#include "engines/kernels/GaussJordan.h"

#include <cmath>
#include <utility>

namespace varkolin {

namespace {

using Outcome = GaussJordan::Outcome;

// Row operations on the right-hand sides, whatever their number.
class VectorSides {
 public:
  explicit VectorSides(std::vector<double>& b) : b_(b) {}
  void Swap(int r, int s) { std::swap(b_[r], b_[s]); }
  void Scale(int r, double factor) { b_[r] *= factor; }
  void SubtractMultiple(int r, int from, double factor) { b_[r] -= b_[from] * factor; }

 private:
  std::vector<double>& b_;
};

class MatrixSides {
 public:
  MatrixSides(Matrix& b, int m) : b_(b), m_(m) {}
  void Swap(int r, int s) {
    for (int l = 1; l <= m_; ++l) std::swap(b_[r][l], b_[s][l]);
  }
  void Scale(int r, double factor) {
    for (int l = 1; l <= m_; ++l) b_[r][l] *= factor;
  }
  void SubtractMultiple(int r, int from, double factor) {
    for (int l = 1; l <= m_; ++l) b_[r][l] -= b_[from][l] * factor;
  }

 private:
  Matrix& b_;
  int m_;
};

template <class Sides>
Outcome Eliminate(Matrix& a, int n, Sides sides) {
  if (n <= 0) return {};
  // Index 0 is never a real row or column; it marks "no pivot chosen yet".
  std::vector<int> pivotMark(n + 1, 0);
  std::vector<int> stepRow(n + 1, 0);
  std::vector<int> stepColumn(n + 1, 0);
  int irow = 0;
  int icol = 0;

  for (int step = 1; step <= n; ++step) {
    // Full pivoting: the largest element among rows and columns not yet used.
    // Ties go to the element met last, and a NaN never wins because the
    // comparison fails; when nothing wins, the previous step's choice stays
    // and its column is then marked a second time, which the next search
    // reports.
    double big = 0.0;
    for (int r = 1; r <= n; ++r) {
      if (pivotMark[r] == 1) continue;
      for (int q = 1; q <= n; ++q) {
        if (pivotMark[q] == 0) {
          if (std::fabs(a[r][q]) >= big) {
            big = std::fabs(a[r][q]);
            irow = r;
            icol = q;
          }
        } else if (pivotMark[q] > 1) {
          return {KernelStatus::kSingular, true};
        }
      }
    }
    // Nothing chosen on the first step: there is no previous pivot to fall
    // back on.
    if (icol == 0) return {KernelStatus::kNonFinite};
    ++pivotMark[icol];

    // Move the pivot onto the diagonal; the column exchange this implies is
    // undone on the inverse at the end.
    if (irow != icol) {
      for (int q = 1; q <= n; ++q) std::swap(a[irow][q], a[icol][q]);
      sides.Swap(irow, icol);
    }
    stepRow[step] = irow;
    stepColumn[step] = icol;

    if (a[icol][icol] == 0.0) return {KernelStatus::kSingular};
    const double pivinv = 1.0 / a[icol][icol];
    // The pivot's slot receives the identity's 1 before the row is scaled.
    a[icol][icol] = 1.0;
    for (int q = 1; q <= n; ++q) a[icol][q] *= pivinv;
    sides.Scale(icol, pivinv);

    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      const double dum = a[ll][icol];
      a[ll][icol] = 0.0;
      for (int q = 1; q <= n; ++q) a[ll][q] -= a[icol][q] * dum;
      sides.SubtractMultiple(ll, icol, dum);
    }
  }

  for (int step = n; step >= 1; --step) {
    const int r = stepRow[step];
    const int c = stepColumn[step];
    if (r != c) {
      for (int k = 1; k <= n; ++k) std::swap(a[k][r], a[k][c]);
    }
  }
  return {};
}

}  // namespace

GaussJordan::Outcome GaussJordan::Invert(Matrix& a, int n, std::vector<double>& b) {
  return Eliminate(a, n, VectorSides(b));
}

GaussJordan::Outcome GaussJordan::Invert(Matrix& a, int n, Matrix& b, int m) {
  return Eliminate(a, n, MatrixSides(b, m));
}

}  // namespace varkolin
