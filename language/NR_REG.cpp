#include "NR_REG.h"

#include <cmath>
#include <utility>

namespace varkolin {

void NR_REG::Gauss_Jordan(int n, Matrix& a, std::vector<double>& b, int& singular) {
  singular = 0;
  if (n <= 0) {
    return;
  }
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
    // reports as singular.
    double big = 0.0;
    for (int r = 1; r <= n; ++r) {
      if (pivotMark[r] == 1) {
        continue;
      }
      for (int q = 1; q <= n; ++q) {
        if (pivotMark[q] == 0) {
          if (std::fabs(a[r][q]) >= big) {
            big = std::fabs(a[r][q]);
            irow = r;
            icol = q;
          }
        } else if (pivotMark[q] > 1) {
          singular = 1;
          return;
        }
      }
    }
    // Nothing chosen on the first step (every element NaN): there is no
    // previous pivot to fall back on, so the matrix has no usable pivot.
    if (icol == 0) {
      singular = 1;
      return;
    }
    ++pivotMark[icol];

    // Move the pivot onto the diagonal; the column exchange this implies is
    // undone on the inverse at the end.
    if (irow != icol) {
      for (int q = 1; q <= n; ++q) {
        std::swap(a[irow][q], a[icol][q]);
      }
      std::swap(b[irow], b[icol]);
    }
    stepRow[step] = irow;
    stepColumn[step] = icol;

    if (a[icol][icol] == 0.0) {
      singular = 1;
      return;
    }
    const double pivinv = 1.0 / a[icol][icol];
    // The inverse is built in place: the pivot's slot receives the identity's
    // 1 before the row is scaled.
    a[icol][icol] = 1.0;
    for (int q = 1; q <= n; ++q) {
      a[icol][q] *= pivinv;
    }
    b[icol] *= pivinv;

    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) {
        continue;
      }
      const double dum = a[ll][icol];
      a[ll][icol] = 0.0;
      for (int q = 1; q <= n; ++q) {
        a[ll][q] -= a[icol][q] * dum;
      }
      b[ll] -= b[icol] * dum;
    }
  }

  for (int step = n; step >= 1; --step) {
    const int r = stepRow[step];
    const int c = stepColumn[step];
    if (r != c) {
      for (int k = 1; k <= n; ++k) {
        std::swap(a[k][r], a[k][c]);
      }
    }
  }
}

}  // namespace varkolin
