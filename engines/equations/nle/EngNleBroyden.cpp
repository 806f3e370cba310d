#include <algorithm>
#include <cmath>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/kernels/NR_Public.h"

namespace varkolin {
namespace {

constexpr double kStepMax = 100.0;

double Sign(double a, double b) {
  return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

}  // namespace

void EngNle::qrdcmp(Matrix& a, int n, std::vector<double>& c, std::vector<double>& d, int& sing) {
  sing = 0;
  for (int k = 1; k < n; ++k) {
    double scale = 0;
    for (int i = k; i <= n; ++i) scale = std::max(scale, std::fabs(a[i][k]));
    if (scale == 0.0) {
      sing = 1;
      c[k] = d[k] = 0.0;
      continue;
    }
    for (int i = k; i <= n; ++i) a[i][k] /= scale;
    double sum = 0;
    for (int i = k; i <= n; ++i) sum += a[i][k] * a[i][k];
    const double sigma = Sign(std::sqrt(sum), a[k][k]);
    a[k][k] += sigma;
    c[k] = sigma * a[k][k];
    d[k] = -scale * sigma;
    for (int j = k + 1; j <= n; ++j) {
      double s = 0;
      for (int i = k; i <= n; ++i) s += a[i][k] * a[i][j];
      const double tau = s / c[k];
      for (int i = k; i <= n; ++i) a[i][j] -= tau * a[i][k];
    }
  }
  d[n] = a[n][n];
  if (d[n] == 0.0) sing = 1;
}

void EngNle::rsolv(const Matrix& a, int n, const std::vector<double>& d, std::vector<double>& b) {
  b[n] /= d[n];
  for (int i = n - 1; i >= 1; --i) {
    double sum = 0;
    for (int j = i + 1; j <= n; ++j) sum += a[i][j] * b[j];
    b[i] = (b[i] - sum) / d[i];
  }
}

double EngNle::broydn(std::vector<double>& x, int n, bool& check, int maxits, double eps,
                      double tolf, double tolx, double tolmin) {
  std::vector<double> c = Vector(n);
  std::vector<double> d = Vector(n);
  std::vector<double> fvcold = Vector(n);
  std::vector<double> g = Vector(n);
  std::vector<double> p = Vector(n);
  std::vector<double> s = Vector(n);
  std::vector<double> t = Vector(n);
  std::vector<double> w = Vector(n);
  std::vector<double> xold = Vector(n);
  std::vector<double> v = Vector(n);
  Matrix qt = SquareMatrix(n);
  Matrix r = SquareMatrix(n);
  Residuals = Vector(n);
  MeritCount = n;

  // Forward differences with the NLE_eps step; unchecked, since a NaN
  // Jacobian shows in the line search and the driver reads the error flag.
  auto fdjac = [&]() {
    for (int j = 1; j <= n; ++j) {
      const double temp = x[j];
      double h = eps * std::fabs(temp);
      if (h == 0.0) h = eps;
      x[j] = temp + h;
      const double step = x[j] - temp;
      try {
        Fx(x, v);
      } catch (...) {
        x[j] = temp;
        throw;
      }
      x[j] = temp;
      for (int i = 1; i <= n; ++i) r[i][j] = (v[i] - Residuals[i]) / step;
    }
  };
  auto maxAbsResidual = [&]() {
    double m = 0;
    for (int i = 1; i <= n; ++i) {
      if (std::fabs(Residuals[i]) > m) m = std::fabs(Residuals[i]);  // NaN never counts
    }
    return m;
  };

  double f = fmin(x);
  RecordNlesProgress(0, Residuals);
  if (maxAbsResidual() < 0.01 * tolf) {
    check = false;
    return f;
  }
  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += x[i] * x[i];
  const double stpmax = kStepMax * std::max(std::sqrt(sum), static_cast<double>(n));
  bool restrt = true;
  if (maxits < 1) NR_Public::nrerror("BROYDN: MAXITS exceeded in broydn");

  for (int its = 1;; ++its) {
    AttemptIterations = its;
    if (restrt) {
      fdjac();
      int sing = 0;
      qrdcmp(r, n, c, d, sing);
      if (sing != 0) NR_Public::nrerror("BROYDN: singular Jacobian in broydn");
      for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) qt[i][j] = 0.0;
        qt[i][i] = 1.0;
      }
      for (int k = 1; k < n; ++k) {
        if (c[k] == 0.0) continue;
        for (int j = 1; j <= n; ++j) {
          double acc = 0;
          for (int i = k; i <= n; ++i) acc += r[i][k] * qt[i][j];
          acc /= c[k];
          for (int i = k; i <= n; ++i) qt[i][j] -= acc * r[i][k];
        }
      }
      for (int i = 1; i <= n; ++i) {
        r[i][i] = d[i];
        for (int j = 1; j < i; ++j) r[i][j] = 0.0;
      }
    } else {
      for (int i = 1; i <= n; ++i) s[i] = x[i] - xold[i];
      for (int i = 1; i <= n; ++i) {
        double acc = 0;
        for (int j = i; j <= n; ++j) acc += r[i][j] * s[j];
        t[i] = acc;
      }
      // Skip the update where the model already predicts the change of
      // the residuals to within the evaluation noise.
      bool skip = true;
      for (int i = 1; i <= n; ++i) {
        double acc = 0;
        for (int j = 1; j <= n; ++j) acc += qt[j][i] * t[j];
        w[i] = Residuals[i] - fvcold[i] - acc;
        if (std::fabs(w[i]) >= eps * (std::fabs(Residuals[i]) + std::fabs(fvcold[i]))) {
          skip = false;
        } else {
          w[i] = 0.0;
        }
      }
      if (!skip) {
        for (int i = 1; i <= n; ++i) {
          double acc = 0;
          for (int j = 1; j <= n; ++j) acc += qt[i][j] * w[j];
          t[i] = acc;
        }
        double den = 0;
        for (int i = 1; i <= n; ++i) den += s[i] * s[i];
        for (int i = 1; i <= n; ++i) s[i] /= den;
        NR_Public::qrupdt(r, qt, n, t, s);
        for (int i = 1; i <= n; ++i) {
          if (r[i][i] == 0.0) NR_Public::nrerror("BROYDN: r singular in broydn");
          d[i] = r[i][i];
        }
      }
    }
    for (int i = 1; i <= n; ++i) {
      double acc = 0;
      for (int j = 1; j <= n; ++j) acc += qt[i][j] * Residuals[j];
      g[i] = acc;
    }
    for (int j = n; j >= 1; --j) {
      double acc = 0;
      for (int i = 1; i <= n; ++i) acc += r[i][j] * g[i];
      g[j] = acc;
    }
    xold = x;
    fvcold = Residuals;
    const double fold = f;
    for (int i = 1; i <= n; ++i) {
      double acc = 0;
      for (int j = 1; j <= n; ++j) acc += qt[i][j] * Residuals[j];
      p[i] = -acc;
    }
    rsolv(r, n, d, p);
    lnsrch(n, xold, g, p, x, f, check, fold, stpmax);
    if (check) {
      x = xold;
      for (int i = 1; i <= n; ++i) Residuals[i] = fvcold[i];
      f = fold;
    } else {
      RecordNlesProgress(its, Residuals);
    }
    if (maxAbsResidual() < tolf) {
      check = false;
      return f;
    }
    if (check) {
      if (restrt) return f;
      const double den = std::max(f, 0.5 * n);
      double test = 0;
      for (int i = 1; i <= n; ++i)
        test = std::max(test, std::fabs(g[i]) * std::max(std::fabs(x[i]), 1.0) / den);
      if (test < tolmin) return f;
      restrt = true;
    } else {
      restrt = false;
      double test = 0;
      for (int i = 1; i <= n; ++i) {
        test = std::max(test, std::fabs(x[i] - xold[i]) / std::max(std::fabs(x[i]), 1.0));
      }
      if (test < tolx) return f;
    }
    if (Cancellation.IsAbortRequested()) NR_Public::nrerror("NLE Execution Aborted");
    if (its + 1 > maxits) NR_Public::nrerror("BROYDN: MAXITS exceeded in broydn");
  }
}

}  // namespace varkolin
