#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "engines/equations/nle/EngNle.h"
#include "engines/kernels/FiniteDifferenceJacobian.h"
#include "engines/kernels/LuDecomposition.h"
#include "language/program/TesEnv.h"

namespace varkolin {
namespace {

// Lower bound of the tolerance and relative finite-difference step. It is
// deliberately not sqrt(machine epsilon) (1.4901161193847656e-8): iteration
// counts and traces depend on the exact value.
constexpr double kRelativeStep = 1.4847425677548044e-8;
constexpr double kMinStep = 1e-10;
// Fraction-to-boundary factor that keeps absolutely constrained roots > 0.
constexpr double kToBoundary = 0.99;

// Each coordinate of the Jacobian's point goes back by subtracting its
// step, and the next columns are taken where that leaves it: iteration
// counts and traces depend on it.
constexpr FiniteDifferenceJacobian::Rules kCnleJacobianRules{
    .restore = FiniteDifferenceJacobian::Restore::kUndoMove};

// Scaled partial pivoting, ties to the later row; a pivot of magnitude
// 1e-12 or less fails, a NaN pivot goes on.
constexpr LuDecomposition::FactorRules kLinear1Rules{
    .implicitScaling = true, .laterRowWinsTies = true, .pivotFloor = 1e-12, .floorIncluded = true};

}  // namespace

void EngNle::LINEAR1(int n, Matrix& a, const std::vector<double>& b, std::vector<double>& y,
                     int& fail) {
  std::vector<double> scaling = Vector(n);
  std::vector<int> pivots(static_cast<std::size_t>(n) + 1, 0);
  double parity = 0;
  const LuDecomposition::Outcome factored =
      LuDecomposition::Factor(a, n, 1, kLinear1Rules, pivots, parity, scaling);
  // y takes b row by row as the rows are scaled: a zero row stops the copy.
  const int copied = factored.status == LuDecomposition::Status::kZeroRow ? factored.at : n;
  for (int i = 1; i <= copied; ++i) y[i] = b[i];
  fail = factored.Ok() ? 0 : 1;
  if (factored.Ok()) LuDecomposition::Solve(a, n, 1, pivots, y, {.skipLeadingZeros = true});
}

void EngNle::CNLE(int n, std::vector<double>& x, const std::vector<int>& kinds, int maxIter,
                  std::vector<double>& f, int& code, int& iterations, double tol) {
  code = 1;
  iterations = 0;
  if (static_cast<int>(f.size()) < n + 1)
    f.resize(static_cast<std::size_t>(std::max(n, 0)) + 1, 0.0);
  auto finish = [&]() { Residuals = f; };
  auto kind = [&kinds](int i) {
    return i < static_cast<int>(kinds.size()) ? kinds[static_cast<std::size_t>(i)] : 0;
  };

  if (tol < 0 || n < 2 || maxIter < 0) return finish();
  tol = std::max(tol, kRelativeStep);
  for (int i = 1; i <= n; ++i) {
    if (x[i] < 0 && kind(i) > 0) {
      code = 2;
      return finish();
    }
  }

  std::vector<double> f0 = Vector(n);
  Fx(x, f0);
  RecordNlesProgress(0, f0);
  const std::vector<double> x0 = x;

  Matrix jacobian = SquareMatrix(n);
  Matrix a = SquareMatrix(n);
  Matrix m = SquareMatrix(n);
  std::vector<double> s(static_cast<std::size_t>(n) + 1, 1.0);  // row scales
  std::vector<double> dx = Vector(n);
  std::vector<double> y = Vector(n);

  double theta = 1;
  double dtheta = 1;
  int steps = 1;
  double rho = 0.5;
  bool stall = false;
  double lambdaLast = 0;
  double ss = 0;

  auto evaluate = [&]() {
    Fx(x, f);
    RecordNlesProgress(iterations, f);
  };

  for (;;) {
    if (dtheta / 10 < 0.09) {
      code = 5;
      return finish();
    }
    bool backToOuter = false;
    for (;;) {  // one sweep of theta from 1 to 0, repeated while it stalls
      if (stall) {
        theta = 1;
        rho = 0.5;
        dtheta /= 10;
        steps = TesEnv::Fix(1 / dtheta + 0.1);
        stall = false;
        x = x0;
        if (dtheta < 0.001) {
          code = 4;
          return finish();
        }
      }
      for (int k = 1; k <= steps && !backToOuter; ++k) {
        theta -= dtheta;
        if (theta < 0) theta = 0;
        double prev = 1e100;
        double norm = 0;
        do {
          ++iterations;
          AttemptIterations = iterations;
          evaluate();
          ss = 0;
          for (int i = 1; i <= n; ++i) {
            const double r = f[i] - theta * f0[i];
            ss += r * r;
          }
          if (std::fabs(ss - prev) < 0.001 * ss) {
            stall = true;
            backToOuter = true;
            break;
          }
          if (ss < 10 * prev && rho < 1) rho *= 2;
          if (ss > prev) rho *= 0.25;
          if (ss >= 1000 * prev) {
            // The last step made things far worse: take it back.
            rho *= 0.25;
            for (int i = 1; i <= n; ++i) x[i] -= dx[i] * lambdaLast;
            evaluate();
          }
          if (rho < 0.001) {
            stall = true;
            backToOuter = true;
            break;
          }
          if (iterations > maxIter) {
            code = 3;
            return finish();
          }

          FiniteDifferenceJacobian::Compute(
              OneBased(x, n), OneBased(f, n), OneBased(s, n), {}, kCnleJacobianRules,
              [](double xj) { return std::max(std::fabs(xj * kRelativeStep), kMinStep); },
              [&](std::span<double>) {
                Fx(x, s);
                return true;
              },
              [&](std::size_t i, std::size_t j, double value) {
                jacobian[i + 1][j + 1] = value;
                return true;
              });
          double smax = 1;
          for (int i = 1; i <= n; ++i) {
            double rowMax = 0;
            for (int j = 1; j <= n; ++j) rowMax = std::max(rowMax, std::fabs(jacobian[i][j]));
            s[i] = std::max(1.0, rowMax);
            f[i] = -(f[i] - theta * f0[i]) / s[i];
            smax = std::max(smax, s[i]);
            for (int j = 1; j <= n; ++j) jacobian[i][j] /= s[i];
          }
          a = jacobian;
          m = jacobian;
          dx = f;

          int fail = 0;
          LINEAR1(n, m, dx, y, fail);
          dx = y;
          bool bigStep = false;
          for (int i = 1; i <= n; ++i) {
            if (std::fabs(dx[i]) > 10 * rho * std::max(std::fabs(x[i]), 0.1)) bigStep = true;
          }
          if (fail != 0 || bigStep) {
            // Regularised normal equations: always solvable, and shorter
            // than the Newton step where that one blows up.
            for (int i = 1; i <= n; ++i) {
              for (int j = 1; j <= n; ++j) {
                double acc = 0;
                for (int q = 1; q <= n; ++q) acc += jacobian[q][i] * jacobian[q][j];
                a[i][j] = acc;
              }
              a[i][i] += smax / s[i];
              double rhs = 0;
              for (int q = 1; q <= n; ++q) rhs += jacobian[q][i] * f[q];
              dx[i] = rhs;
            }
            m = a;
            LINEAR1(n, m, dx, y, fail);
            dx = y;
          }

          double lambda = 1;
          for (int i = 1; i <= n; ++i) {
            if (std::fabs(dx[i]) > 0) {
              lambda =
                  std::min(lambda, std::fabs(rho * std::max(10 * std::fabs(x[i]), 1.0) / dx[i]));
            }
            if (dx[i] < 0 && kind(i) == 2)
              lambda = std::min(lambda, kToBoundary * std::fabs(x[i] / dx[i]));
          }
          norm = 0;
          for (int i = 1; i <= n; ++i) {
            x[i] += dx[i] * lambda;
            norm += std::fabs(x[i]) >= tol ? (dx[i] / x[i]) * (dx[i] / x[i]) : dx[i] * dx[i];
          }
          prev = ss;
          lambdaLast = lambda;
        } while (tol < std::sqrt(norm));
      }
      if (backToOuter) break;

      evaluate();
      ss = 0;
      for (int i = 1; i <= n; ++i) ss += (f[i] / s[i]) * (f[i] / s[i]);
      bool negative = false;
      for (int i = 1; i <= n; ++i) {
        if (x[i] < 0 && kind(i) == 1) negative = true;
      }
      if (!negative) break;
      stall = true;
    }
    if (backToOuter) continue;
    if (std::sqrt(ss) <= 10 * tol) {
      code = 0;
      return finish();
    }
    stall = true;
  }
}

}  // namespace varkolin
