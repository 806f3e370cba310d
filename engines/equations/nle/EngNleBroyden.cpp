#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/NR_Public.h"
#include "engines/kernels/QrDecomposition.h"

namespace varkolin {

void EngNle::qrdcmp(Matrix& a, int n, std::vector<double>& c, std::vector<double>& d, int& sing) {
  sing = QrDecomposition::Factor(a, n, c, d) ? 0 : 1;
}

void EngNle::rsolv(const Matrix& a, int n, const std::vector<double>& d, std::vector<double>& b) {
  QrDecomposition::SolveR(a, n, d, b);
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
    FiniteDifferenceJacobian::Compute(
        OneBased(x, n), OneBased(Residuals, n), OneBased(v, n), {},
        {.divisor = FiniteDifferenceJacobian::Divisor::kTakenStep},
        [eps](double xj) {
          const double h = eps * std::fabs(xj);
          return h == 0.0 ? eps : h;
        },
        [&](std::span<double>) {
          Fx(x, v);
          return true;
        },
        [&](std::size_t i, std::size_t j, double value) {
          r[i + 1][j + 1] = value;
          return true;
        });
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
  double stpmax = StepLengthCap(x, n);
  bool restrt = true;
  if (maxits < 1) NR_Public::nrerror("BROYDN: MAXITS exceeded in broydn");

  for (int its = 1;; ++its) {
    AttemptIterations = its;
    if (restrt) {
      fdjac();
      int sing = 0;
      qrdcmp(r, n, c, d, sing);
      if (sing != 0) NR_Public::nrerror("BROYDN: singular Jacobian in broydn");
      QrDecomposition::Unpack(r, n, c, d, qt);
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
    stpmax = std::max(stpmax, StepLengthCap(x, n));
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
