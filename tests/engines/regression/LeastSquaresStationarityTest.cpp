#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engines/regression/LeastSquaresStationarity.h"

namespace varkolin {
namespace {

using Matrix = std::vector<std::vector<double>>;

// A straight line y = a + b·x: the Gauss–Newton step is exact, so the
// promise at any point is the sum there less the least sum, known in
// closed form.
struct Line {
  std::vector<double> x{0, 1, 2, 3, 4, 5};
  std::vector<double> y{1.1, 2.9, 5.2, 7.1, 8.8, 11.3};

  double Sum(double a, double b) const {
    double s = 0;
    for (std::size_t i = 0; i < x.size(); ++i) s += (y[i] - a - b * x[i]) * (y[i] - a - b * x[i]);
    return s;
  }
  // J = [1, x] and r at (a, b).
  void Jacobian(double a, double b, Matrix& J, std::vector<double>& r) const {
    J.clear();
    r.clear();
    for (std::size_t i = 0; i < x.size(); ++i) {
      J.push_back({1.0, x[i]});
      r.push_back(y[i] - a - b * x[i]);
    }
  }
  // The least-squares line.
  void Best(double& a, double& b) const {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      sx += x[i];
      sy += y[i];
      sxx += x[i] * x[i];
      sxy += x[i] * y[i];
    }
    b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    a = (sy - b * sx) / n;
  }
};

TEST(LeastSquaresStationarity, PromiseIsWhatTheExactStepRemoves) {
  const Line line;
  double a = 0, b = 0;
  line.Best(a, b);
  Matrix J;
  std::vector<double> r;

  line.Jacobian(a, b, J, r);
  const double atMinimum = LeastSquaresStationarity::PromisedReduction(J, r);
  EXPECT_LE(atMinimum, 1e-20);
  EXPECT_TRUE(LeastSquaresStationarity::IsStationary(atMinimum, line.Sum(a, b), 400.0));

  line.Jacobian(a + 0.3, b - 0.1, J, r);
  const double away = LeastSquaresStationarity::PromisedReduction(J, r);
  const double excess = line.Sum(a + 0.3, b - 0.1) - line.Sum(a, b);
  EXPECT_NEAR(away, excess, 1e-12 * excess);
  EXPECT_FALSE(LeastSquaresStationarity::IsStationary(away, line.Sum(a + 0.3, b - 0.1), 400.0));
}

TEST(LeastSquaresStationarity, HeldParametersAreLeftOut) {
  // a held at a bound: only b may move, and the promise is what the best b
  // for that a removes.
  const Line line;
  const double a = 2.0, b = 1.0;
  Matrix J;
  std::vector<double> r;
  line.Jacobian(a, b, J, r);
  double sxx = 0, sxr = 0;
  for (std::size_t i = 0; i < line.x.size(); ++i) {
    sxx += line.x[i] * line.x[i];
    sxr += line.x[i] * (line.y[i] - a);
  }
  const double bestB = sxr / sxx;
  const double excess = line.Sum(a, b) - line.Sum(a, bestB);
  EXPECT_NEAR(LeastSquaresStationarity::PromisedReduction(J, r, {true, false}), excess,
              1e-12 * excess);
  // Held at the best b for it, the point counts as stationary.
  line.Jacobian(a, bestB, J, r);
  EXPECT_LE(LeastSquaresStationarity::PromisedReduction(J, r, {true, false}), 1e-20);
}

TEST(LeastSquaresStationarity, UnusableJacobiansPromiseEverything) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A parameter the model no longer feels (a zero column, as on the
  // plateau of a saturated exponential) is no sign of a minimum.
  EXPECT_EQ(LeastSquaresStationarity::PromisedReduction({{2, 0}, {0, 0}}, {1, 0}), kInfinity);
  // Held, it is left out: the other one promises the part of r along it.
  EXPECT_NEAR(LeastSquaresStationarity::PromisedReduction({{2, 0}, {0, 0}}, {1, 3}, {false, true}),
              1.0, 1e-15);
  EXPECT_EQ(LeastSquaresStationarity::PromisedReduction({{2, 0}, {0, nan}}, {1, 0}), kInfinity);
  EXPECT_EQ(LeastSquaresStationarity::PromisedReduction({{2, 1}, {0, 1}}, {nan, 0}), kInfinity);
  // An exact fit is stationary whatever the promise.
  EXPECT_TRUE(LeastSquaresStationarity::IsStationary(1.0, 1e-30, 100.0));
}

// y = a·exp(b·x) on (1, 2), (2, 4), (3, 6) at a = 8.7e-65, b = 49.76: the
// model meets the last point and is 0 at the others. Its columns are
// e^(b·x) and a·x·e^(b·x); both are e^150 at x = 3 and the others are 1e-22
// and less of that, so JᵀJ is singular to the last digit. But the range of
// J holds c = (x − 3)·e^(b·x) = (−2·e^b, −e^(2b), 0), which fits the second
// residual: the exact step promises (r·c)²/(c·c) + (r·u)²/(u·u) with
// u ⊥ c, which is 16 (of the sum 20) to twenty digits.
TEST(LeastSquaresStationarity, RowsFarBelowTheLargestStillCount) {
  const double a = 8.747671193009379e-65, b = 49.763667666088594;
  const double x[] = {1, 2, 3}, y[] = {2, 4, 6};
  Matrix J;
  std::vector<double> r;
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double e = std::exp(b * x[i]);
    J.push_back({e, a * x[i] * e});
    r.push_back(y[i] - a * e);
    sum += r.back() * r.back();
  }
  const double promised = LeastSquaresStationarity::PromisedReduction(J, r);
  EXPECT_NEAR(promised, 16.0, 1e-9);
  EXPECT_FALSE(LeastSquaresStationarity::IsStationary(promised, sum, 56.0));
}

// Two columns equal up to a factor: the model cannot tell the parameters
// apart (y = a·b·x). At the best product the residuals are orthogonal to
// the one direction there is, and the rounding that separates the columns
// must not be read as a second direction that promises a share of r.
TEST(LeastSquaresStationarity, DependentColumnsPromiseNothingAtTheMinimum) {
  const std::vector<double> x{0.3, 1.1, 2.0, 2.9, 4.2}, y{0.7, 2.1, 4.3, 5.6, 8.9};
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += x[i] * y[i];
    sxx += x[i] * x[i];
  }
  const double a = 1.7, b = sxy / sxx / a;  // a·b is the least-squares slope
  Matrix J;
  std::vector<double> r;
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    J.push_back({b * x[i], a * x[i] * (1 + 1e-15 * static_cast<double>(i))});
    r.push_back(y[i] - a * b * x[i]);
    sum += r.back() * r.back();
  }
  const double promised = LeastSquaresStationarity::PromisedReduction(J, r);
  EXPECT_LE(promised, 1e-9 * sum);
}

}  // namespace
}  // namespace varkolin
