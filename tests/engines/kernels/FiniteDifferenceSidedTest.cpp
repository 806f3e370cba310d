#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/kernels/FiniteDifferenceJacobian.h"

namespace varkolin {
namespace {

using Fd = FiniteDifferenceJacobian;

// f(x) = x³ at x = 1, f' = 3, f'' = 6, f''' = 6, in a box [lo, hi] that
// clamps the sides of a step of 1e-4.
struct SidedCase {
  std::string name;
  double lo;
  double hi;
  int evaluations;   // model calls: only the sides the box leaves open
  double tolerance;  // the formula's truncation error at that step
};

class SidedCube : public ::testing::TestWithParam<SidedCase> {};

TEST_P(SidedCube, TakesTheSideTheBoxLeavesAndRestoresThePoint) {
  const SidedCase& c = GetParam();
  constexpr double h = 1e-4;
  double x = 1.0;
  double f0 = 1.0, up = 0, down = 0, derivative = -1;
  int evaluations = 0;
  ASSERT_TRUE(Fd::ComputeSided(
      std::span<double>(&x, 1), {&f0, 1}, {&up, 1}, {&down, 1}, {},
      [&](std::size_t, double xj) {
        Fd::Sides s;
        s.base = xj;
        s.ahead = std::min(c.hi, xj + h);
        s.behind = std::max(c.lo, xj - h);
        s.useAhead = s.ahead > xj;
        s.useBehind = s.behind < xj;
        s.aheadStep = s.ahead - xj;
        s.behindStep = xj - s.behind;
        s.span = s.ahead - s.behind;
        return std::optional<Fd::Sides>(s);
      },
      [&](std::span<double> out) {
        ++evaluations;
        out[0] = x * x * x;
        return true;
      },
      [&](std::size_t, std::size_t, double value) {
        derivative = value;
        return true;
      }));
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(evaluations, c.evaluations);
  EXPECT_NEAR(derivative, 3.0, c.tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Kernels, SidedCube,
                         ::testing::Values(
                             // Central: h² f'''/6 = 1e-8, plus rounding 1e-16 / 1e-4.
                             SidedCase{"Interior", 0, 2, 2, 2e-8},
                             // One-sided: h f''/2 = 3e-4.
                             SidedCase{"AtTheUpperBound", 0, 1, 1, 4e-4},
                             SidedCase{"AtTheLowerBound", 1, 2, 1, 4e-4},
                             // Both closed: no information, the derivative is 0.
                             SidedCase{"Pinned", 1, 1, 0, 3.0}),
                         [](const auto& info) { return info.param.name; });

// The finite-fallback rule: a side whose value is not finite gives way to
// the other side's one-sided difference; without it the NaN passes on.
TEST(FiniteDifferenceSided, ANonFiniteSideGivesWayOnlyUnderTheFallbackRule) {
  for (const bool fallback : {true, false}) {
    std::vector<double> x{4.0};
    double f0 = 2.0, up = 0, down = 0, derivative = 0;
    Fd::SidedRules rules;
    rules.finiteFallback = fallback;
    ASSERT_TRUE(Fd::ComputeSided(
        std::span<double>(x), {&f0, 1}, {&up, 1}, {&down, 1}, rules,
        [](std::size_t, double xj) {
          return std::optional<Fd::Sides>(
              Fd::Sides{xj, xj + 0.25, xj - 0.25, true, true, 0.25, 0.25, 0.5});
        },
        [&](std::span<double> out) {
          // sqrt on the upper side, NaN below: the domain's edge.
          out[0] = x[0] > 4.0 ? std::sqrt(x[0]) : std::numeric_limits<double>::quiet_NaN();
          return true;
        },
        [&](std::size_t, std::size_t, double value) {
          derivative = value;
          return true;
        }));
    if (fallback) {
      EXPECT_DOUBLE_EQ(derivative, (std::sqrt(4.25) - 2.0) / 0.25);
    } else {
      EXPECT_TRUE(std::isnan(derivative));
    }
  }
}

// Evaluating the base per column and every side whether used or not: three
// calls per column, the base first, and the point back where it was.
TEST(FiniteDifferenceSided, EvaluatesBaseAndUnusedSidesWhenAsked) {
  std::vector<double> x{1.0, 3.0};
  double base = 0, up = 0, down = 0;
  std::vector<double> seen;
  std::vector<double> gradient(2);
  Fd::SidedRules rules;
  rules.evaluateBase = true;
  rules.evaluateUnused = true;
  ASSERT_TRUE(Fd::ComputeSided(
      std::span<double>(x), {&base, 1}, {&up, 1}, {&down, 1}, rules,
      [](std::size_t, double xj) {
        // The upper side is closed at 3 (it stays at the base).
        const double ahead = std::min(3.0, xj + 0.5);
        return std::optional<Fd::Sides>(
            Fd::Sides{xj, ahead, xj - 0.5, ahead > xj, true, ahead - xj, 0.5, ahead - (xj - 0.5)});
      },
      [&](std::span<double> out) {
        seen.push_back(x[0] + 10 * x[1]);
        out[0] = x[0] * x[0] + x[1] * x[1];
        return true;
      },
      [&](std::size_t, std::size_t j, double value) {
        gradient[j] = value;
        return true;
      }));
  EXPECT_EQ(seen, (std::vector<double>{31, 31.5, 30.5, 31, 31, 26}));
  EXPECT_EQ(x, (std::vector<double>{1.0, 3.0}));
  EXPECT_DOUBLE_EQ(gradient[0], 2.0);               // central, exact for a quadratic
  EXPECT_DOUBLE_EQ(gradient[1], (9 - 6.25) / 0.5);  // backward: 2x - h
}

// For a quadratic ½xᵀAx + bᵀx the central formulas are exact up to
// rounding: H = A, g = Ax + b.
TEST(FiniteDifferenceHessian, IsExactForAQuadraticUpToRounding) {
  const double A[3][3] = {{4, 1, -2}, {1, 3, 0.5}, {-2, 0.5, 5}};
  const double b[3] = {1, -2, 0.25};
  const std::vector<double> x0{0.5, -1.5, 2.0};
  const auto f = [&](const std::vector<double>& x) {
    double v = 0;
    for (int i = 0; i < 3; ++i) {
      v += b[i] * x[i];
      for (int j = 0; j < 3; ++j) v += 0.5 * x[i] * A[i][j] * x[j];
    }
    return v;
  };
  const std::vector<double> h{1e-3, 2e-3, 1e-3};
  std::vector<double> x = x0;
  std::vector<std::vector<double>> H;
  std::vector<double> g;
  Fd::CentralHessian(
      h, f(x0),
      [&](std::size_t i, double t) {
        x[i] = x0[i] + t;
        const double v = f(x);
        x = x0;
        return v;
      },
      [&](std::size_t i, double ti, std::size_t j, double tj) {
        x[i] += ti;
        x[j] += tj;
        const double v = f(x);
        x = x0;
        return v;
      },
      H, &g);
  ASSERT_EQ(H.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    double gi = b[i];
    for (int j = 0; j < 3; ++j) {
      gi += A[i][j] * x0[j];
      // Rounding of f (about 1e-15) over h²: 1e-9; a margin of ten.
      EXPECT_NEAR(H[i][j], A[i][j], 1e-8) << i << "," << j;
      EXPECT_EQ(H[i][j], H[j][i]);
    }
    EXPECT_NEAR(g[i], gi, 1e-11) << i;
  }
}

}  // namespace
}  // namespace varkolin
