#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "engines/kernels/StudentT.h"

namespace varkolin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The critical value by the plain definition: bisect the computed tail from
// [0, 1], doubled upwards until it brackets the root, down to neighbouring
// doubles. The kernel must return exactly this double, since confidence
// half-widths in reports are written with every digit.
double BisectedCritical(double confidence, double dof) {
  const double alpha = 1.0 - confidence;
  double lo = 0.0;
  double hi = 1.0;
  while (StudentT::TwoSidedTail(hi, dof) > alpha) {
    lo = hi;
    hi *= 2.0;
    if (hi > 1e300) return kInf;
  }
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;
    if (StudentT::TwoSidedTail(mid, dof) > alpha) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
}

// Degrees of freedom far apart in size, fractional ones, the point where
// the large-ν form of ln B takes over, and beyond where the rounding of the
// tail grows with ν.
const std::vector<double> kSpreadDegrees = {0.1, 0.3,  0.5,  1.5,  2.5,  7.25, 49,      50,
                                            51,  1001, 1500, 2048, 5000, 1e4,  12345.5, 1e5,
                                            1e6, 1e7,  1e8,  3e8,  1e10, 1e15, kInf};

class CriticalValueBisection : public ::testing::TestWithParam<double> {};

TEST_P(CriticalValueBisection, IsExactlyTheBisectedDouble) {
  const double confidence = GetParam();
  for (int dof = 1; dof <= 1000; ++dof)
    ASSERT_EQ(StudentT::TwoSidedCritical(confidence, dof), BisectedCritical(confidence, dof))
        << "confidence " << confidence << ", dof " << dof;
  for (double dof : kSpreadDegrees)
    ASSERT_EQ(StudentT::TwoSidedCritical(confidence, dof), BisectedCritical(confidence, dof))
        << "confidence " << confidence << ", dof " << dof;
}

// 0.95 is the level the engines ask for; the others reach both branches of
// the incomplete beta, tails near 1 (t near 0) and far tails (t huge for few
// degrees of freedom), and 1e-300, where the tail never exceeds 1 − p.
INSTANTIATE_TEST_SUITE_P(Levels, CriticalValueBisection,
                         ::testing::Values(0.95, 0.5, 0.99, 0.999999, 1e-300, 1e-6, 0.1, 0.6827,
                                           0.9, 0.975, 0.9999, 1 - 1e-9, 1 - 1e-12));

struct PrintedValue {
  double confidence;  // two-sided
  int dof;
  double t;  // printed tables, 3 decimals
};

class PrintedCriticalValue : public ::testing::TestWithParam<PrintedValue> {};

// Half a unit in the third decimal: the rounding of the printed table.
TEST_P(PrintedCriticalValue, MatchesTheTable) {
  const auto& c = GetParam();
  EXPECT_NEAR(StudentT::TwoSidedCritical(c.confidence, c.dof), c.t, 5e-4)
      << c.confidence << ", dof " << c.dof;
}

INSTANTIATE_TEST_SUITE_P(
    Textbook, PrintedCriticalValue,
    ::testing::Values(
        PrintedValue{0.5, 1, 1.000}, PrintedValue{0.5, 2, 0.816}, PrintedValue{0.5, 5, 0.727},
        PrintedValue{0.5, 10, 0.700}, PrintedValue{0.5, 30, 0.683}, PrintedValue{0.8, 1, 3.078},
        PrintedValue{0.8, 2, 1.886}, PrintedValue{0.8, 5, 1.476}, PrintedValue{0.8, 10, 1.372},
        PrintedValue{0.8, 30, 1.310}, PrintedValue{0.8, 120, 1.289}, PrintedValue{0.9, 1, 6.314},
        PrintedValue{0.9, 2, 2.920}, PrintedValue{0.9, 5, 2.015}, PrintedValue{0.9, 10, 1.812},
        PrintedValue{0.9, 20, 1.725}, PrintedValue{0.9, 30, 1.697}, PrintedValue{0.9, 120, 1.658},
        PrintedValue{0.95, 1, 12.706}, PrintedValue{0.95, 2, 4.303}, PrintedValue{0.95, 5, 2.571},
        PrintedValue{0.95, 10, 2.228}, PrintedValue{0.95, 20, 2.086}, PrintedValue{0.95, 30, 2.042},
        PrintedValue{0.95, 120, 1.980}, PrintedValue{0.99, 1, 63.657}, PrintedValue{0.99, 2, 9.925},
        PrintedValue{0.99, 5, 4.032}, PrintedValue{0.99, 10, 3.169}, PrintedValue{0.99, 20, 2.845},
        PrintedValue{0.99, 30, 2.750}, PrintedValue{0.99, 120, 2.617},
        PrintedValue{0.999, 1, 636.619}, PrintedValue{0.999, 2, 31.599},
        PrintedValue{0.999, 5, 6.869}, PrintedValue{0.999, 10, 4.587},
        PrintedValue{0.999, 20, 3.850}, PrintedValue{0.999, 30, 3.646},
        PrintedValue{0.999, 120, 3.373}));

// ν = 1 is the Cauchy distribution, t = tan(πp/2); for ν = 2 the tail is
// 1 − t/√(2 + t²), so t = p·√(2/(1 − p²)). The bisection resolves the
// computed tail to its last bit, which is accurate to about 1e-14 relative.
// Levels near 0 or 1 are left out: there the closed forms themselves lose
// digits (tan near π/2, 1 − p²).
TEST(StudentTCritical, OneAndTwoDegreesMatchClosedForms) {
  for (double p : {0.1, 0.5, 0.9, 0.95, 0.99}) {
    const double cauchy = std::tan(0.5 * std::numbers::pi * p);
    EXPECT_NEAR(StudentT::TwoSidedCritical(p, 1), cauchy, 1e-12 * cauchy) << p;
    const double two = p * std::sqrt(2.0 / ((1.0 - p) * (1.0 + p)));
    EXPECT_NEAR(StudentT::TwoSidedCritical(p, 2), two, 1e-12 * two) << p;
  }
}

TEST(StudentTCritical, OutsideTheDomainIsNaN) {
  for (const auto& [p, dof] : std::vector<std::pair<double, double>>{{0.95, 0},
                                                                     {0.95, -3},
                                                                     {0.95, std::nan("")},
                                                                     {0, 5},
                                                                     {1, 5},
                                                                     {-0.1, 5},
                                                                     {1.5, 5},
                                                                     {std::nan(""), 5}})
    EXPECT_TRUE(std::isnan(StudentT::TwoSidedCritical(p, dof))) << p << ", " << dof;
}

TEST(StudentTSpecialFunctions, MatchClosedForms) {
  EXPECT_NEAR(StudentT::LogGamma(1), 0, 1e-15);
  EXPECT_NEAR(StudentT::LogGamma(10), std::log(362880.0), 1e-13);
  EXPECT_NEAR(StudentT::LogGamma(0.5), 0.5 * std::log(std::numbers::pi), 1e-14);
  // I_x(a, 1) = x^a and I_x(1, b) = 1 − (1 − x)^b.
  EXPECT_NEAR(StudentT::RegularizedIncompleteBeta(3, 1, 0.4), std::pow(0.4, 3), 1e-15);
  EXPECT_NEAR(StudentT::RegularizedIncompleteBeta(1, 2.5, 0.3), 1 - std::pow(0.7, 2.5), 1e-15);
  EXPECT_TRUE(std::isnan(StudentT::RegularizedIncompleteBeta(1, 1, 1.5)));
}

}  // namespace
}  // namespace varkolin
