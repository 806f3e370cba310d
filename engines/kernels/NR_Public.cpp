#include "engines/kernels/NR_Public.h"

#include <cmath>
#include <utility>

#include "engines/kernels/NumericalError.h"

namespace varkolin {

namespace {

// Below this a pivot is treated as zero. It is absolute, not relative: the
// callers factor iteration matrices such as I/h - J and answer a failure by
// shrinking the step, which makes the diagonal dominate.
constexpr double kTinyPivot = 1e-20;

}  // namespace

bool NR_Public::ludcmp(Matrix& a, int n, std::vector<int>& indx, double& d,
                       std::vector<double>& vv) {
  d = 1.0;
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double temp = std::fabs(a[i][j]);
      if (temp > big) {
        big = temp;
      }
    }
    if (big == 0.0) {
      return false;
    }
    // Implicit scaling: pivots are compared as if every row had been scaled
    // to a largest element of 1.
    vv[i] = 1.0 / big;
  }

  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      double sum = a[i][j];
      for (int k = 1; k < i; ++k) {
        sum -= a[i][k] * a[k][j];
      }
      a[i][j] = sum;
    }
    double big = 0.0;
    // A column of NaNs chooses no row; keeping the diagonal then avoids
    // swapping in the unused row 0.
    int imax = j;
    for (int i = j; i <= n; ++i) {
      double sum = a[i][j];
      for (int k = 1; k < j; ++k) {
        sum -= a[i][k] * a[k][j];
      }
      a[i][j] = sum;
      const double dum = vv[i] * std::fabs(sum);
      if (dum >= big) {
        big = dum;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 1; k <= n; ++k) {
        std::swap(a[imax][k], a[j][k]);
      }
      d = -d;
      vv[imax] = vv[j];
    }
    indx[j] = imax;
    if (std::fabs(a[j][j]) < kTinyPivot) {
      a[j][j] = kTinyPivot;
      return false;
    }
    if (j != n) {
      for (int i = j + 1; i <= n; ++i) {
        a[i][j] /= a[j][j];
      }
    }
  }
  return true;
}

void NR_Public::lubksb(const Matrix& a, int n, const std::vector<int>& indx,
                       std::vector<double>& b) {
  // ii is the first nonzero element of the permuted b; the forward sweep
  // starts there, which saves the work on leading zeros (unit-vector
  // right-hand sides when a caller builds an inverse column by column).
  int ii = 0;
  for (int i = 1; i <= n; ++i) {
    const int ip = indx[i];
    double sum = b[ip];
    b[ip] = b[i];
    if (ii != 0) {
      for (int j = ii; j < i; ++j) {
        sum -= a[i][j] * b[j];
      }
    } else if (sum != 0.0) {
      ii = i;
    }
    b[i] = sum;
  }
  for (int i = n; i >= 1; --i) {
    double sum = b[i];
    for (int j = i + 1; j <= n; ++j) {
      sum -= a[i][j] * b[j];
    }
    b[i] = sum / a[i][i];
  }
}

void NR_Public::qrupdt(Matrix& r, Matrix& qt, int n, std::vector<double>& u,
                       const std::vector<double>& v) {
  int k = n;
  while (k >= 1 && u[k] == 0.0) {
    --k;
  }
  if (k < 1) {
    k = 1;
  }
  // Fold u into its first element by rotations from the bottom up; R turns
  // upper Hessenberg, and u[i] carries the norm of u[i..k].
  for (int i = k - 1; i >= 1; --i) {
    rotate(r, qt, n, i, u[i], -u[i + 1]);
    if (u[i] == 0.0) {
      u[i] = std::fabs(u[i + 1]);
    } else if (std::fabs(u[i]) > std::fabs(u[i + 1])) {
      u[i] = std::fabs(u[i]) * std::sqrt(1.0 + (u[i + 1] / u[i]) * (u[i + 1] / u[i]));
    } else {
      u[i] = std::fabs(u[i + 1]) * std::sqrt(1.0 + (u[i] / u[i + 1]) * (u[i] / u[i + 1]));
    }
  }
  for (int j = 1; j <= n; ++j) {
    r[1][j] += u[1] * v[j];
  }
  // Bring the Hessenberg matrix back to upper triangular.
  for (int i = 1; i < k; ++i) {
    rotate(r, qt, n, i, r[i][i], -r[i + 1][i]);
  }
}

void NR_Public::rotate(Matrix& r, Matrix& qt, int n, int i, double a, double b) {
  double c;
  double s;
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
    const double f = a / b;
    const double m = 1.0 / std::sqrt(1.0 + f * f);
    s = b >= 0.0 ? m : -m;
    c = f * s;
  }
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

void NR_Public::nrerror(const std::string& message) {
  throw NumericalError(message);
}

}  // namespace varkolin
