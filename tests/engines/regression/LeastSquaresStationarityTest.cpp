#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "LeastSquaresStationarity.h"

namespace varkolin {
namespace {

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
  // JᵀJ and Jᵀr at (a, b); J = [1, x].
  void Normal(double a, double b, std::vector<std::vector<double>>& A,
              std::vector<double>& g) const {
    A.assign(2, std::vector<double>(2, 0.0));
    g.assign(2, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double r = y[i] - a - b * x[i];
      A[0][0] += 1;
      A[0][1] += x[i];
      A[1][0] += x[i];
      A[1][1] += x[i] * x[i];
      g[0] += r;
      g[1] += r * x[i];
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
  std::vector<std::vector<double>> A;
  std::vector<double> g;

  line.Normal(a, b, A, g);
  const double atMinimum = LeastSquaresStationarity::PromisedReduction(A, g);
  EXPECT_LE(atMinimum, 1e-20);
  EXPECT_TRUE(LeastSquaresStationarity::IsStationary(atMinimum, line.Sum(a, b), 400.0));

  // Off the minimum: the promise is the excess of the sum (the direction
  // floor changes it in the seventh digit at most on this well-posed line).
  line.Normal(a + 0.3, b - 0.1, A, g);
  const double away = LeastSquaresStationarity::PromisedReduction(A, g);
  const double excess = line.Sum(a + 0.3, b - 0.1) - line.Sum(a, b);
  EXPECT_NEAR(away, excess, 1e-6 * excess);
  EXPECT_FALSE(LeastSquaresStationarity::IsStationary(away, line.Sum(a + 0.3, b - 0.1), 400.0));
}

TEST(LeastSquaresStationarity, HeldParametersAreLeftOut) {
  // a held at a bound: only b may move, and the promise is what the best b
  // for that a removes.
  const Line line;
  const double a = 2.0, b = 1.0;
  std::vector<std::vector<double>> A;
  std::vector<double> g;
  line.Normal(a, b, A, g);
  double sxx = 0, sxr = 0;
  for (std::size_t i = 0; i < line.x.size(); ++i) {
    sxx += line.x[i] * line.x[i];
    sxr += line.x[i] * (line.y[i] - a);
  }
  const double bestB = sxr / sxx;
  const double excess = line.Sum(a, b) - line.Sum(a, bestB);
  EXPECT_NEAR(LeastSquaresStationarity::PromisedReduction(A, g, {true, false}), excess,
              1e-6 * excess);
  // Held at the best b for it, the point counts as stationary.
  line.Normal(a, bestB, A, g);
  EXPECT_LE(LeastSquaresStationarity::PromisedReduction(A, g, {true, false}), 1e-20);
}

TEST(LeastSquaresStationarity, UnusableMatricesPromiseEverything) {
  // A parameter the model no longer feels (a zero column, as on the
  // plateau of a saturated exponential) is no sign of a minimum.
  EXPECT_EQ(LeastSquaresStationarity::PromisedReduction({{4, 0}, {0, 0}}, {1, 0}),
            std::numeric_limits<double>::infinity());
  // Held, it is left out: the other one promises g²/A.
  EXPECT_NEAR(LeastSquaresStationarity::PromisedReduction({{4, 0}, {0, 0}}, {1, 0}, {false, true}),
              0.25, 1e-9);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(LeastSquaresStationarity::PromisedReduction({{4, 0}, {0, nan}}, {1, 0}),
            std::numeric_limits<double>::infinity());
  // Not positive definite: -1 below the diagonal after scaling.
  EXPECT_EQ(LeastSquaresStationarity::PromisedReduction({{1, 2}, {2, 1}}, {1, 1}),
            std::numeric_limits<double>::infinity());
  // An exact fit is stationary whatever the promise.
  EXPECT_TRUE(LeastSquaresStationarity::IsStationary(1.0, 1e-30, 100.0));
}

}  // namespace
}  // namespace varkolin
