#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engines/kernels/KernelStatus.h"
#include "engines/kernels/LuDecomposition.h"

namespace varkolin {
namespace {

using Lu = LuDecomposition;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The edge rules in which the engines' factorisations differ, each on the
// smallest matrix that tells the two settings apart.
struct RuleCase {
  std::string name;
  Lu::FactorRules rules;
  Matrix a;
  KernelStatus status;
  int at;
  int firstPivotRow;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

class LuRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LuRules, DecideTheOutcome) {
  const auto& c = GetParam();
  Matrix a = c.a;
  const int n = static_cast<int>(a.size());
  std::vector<int> pivots(n, -1);
  std::vector<double> scaling(n, 0.0);
  double parity = 0.0;
  const Lu::Outcome outcome = Lu::Factor(a, n, 0, c.rules, pivots, parity, scaling);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.at, c.at);
  EXPECT_EQ(pivots[0], c.firstPivotRow);
  // Only a zero row fails before the first pivot is chosen.
  EXPECT_EQ(outcome.zeroRow, c.firstPivotRow == -1);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, LuRules,
    ::testing::Values(
        RuleCase{"FloorExcluded",
                 {.pivotFloor = 1e-12, .floorIncluded = false},
                 {{1, 0}, {0, 1e-12}},
                 KernelStatus::kSuccess,
                 0,
                 0},
        RuleCase{"FloorIncluded",
                 {.pivotFloor = 1e-12, .floorIncluded = true},
                 {{1, 0}, {0, 1e-12}},
                 KernelStatus::kSingular,
                 1,
                 0},
        // A column of NaNs: no row wins, the diagonal stays as the pivot.
        RuleCase{"NaNPivotGoesOn", {}, {{kNaN, 1}, {kNaN, 2}}, KernelStatus::kSuccess, 0, 0},
        RuleCase{"NaNPivotFails",
                 {.nonFinitePivotFails = true},
                 {{kNaN, 1}, {kNaN, 2}},
                 KernelStatus::kSingular,
                 0,
                 0},
        RuleCase{"FirstRowWinsTie", {}, {{2, 1}, {-2, 1}}, KernelStatus::kSuccess, 0, 0},
        RuleCase{"LaterRowWinsTie",
                 {.laterRowWinsTies = true},
                 {{2, 1}, {-2, 1}},
                 KernelStatus::kSuccess,
                 0,
                 1},
        // Scaled by its largest entry row 0 offers 1e-4, row 1 offers 1.
        RuleCase{"LargestEntry", {}, {{10, 1e5}, {1, 1}}, KernelStatus::kSuccess, 0, 0},
        RuleCase{"ImplicitScaling",
                 {.implicitScaling = true},
                 {{10, 1e5}, {1, 1}},
                 KernelStatus::kSuccess,
                 0,
                 1},
        RuleCase{"ZeroRowBeforeAnything",
                 {.implicitScaling = true},
                 {{1, 2}, {0, 0}},
                 KernelStatus::kSingular,
                 1,
                 -1},
        // 1e308 - (-1e308) overflows in the elimination.
        RuleCase{
            "OverflowGoesOn", {}, {{1e308, 1e308}, {1e308, -1e308}}, KernelStatus::kSuccess, 0, 0},
        RuleCase{"OverflowStops",
                 {.stopOnNonFinite = true},
                 {{1e308, 1e308}, {1e308, -1e308}},
                 KernelStatus::kNonFinite,
                 0,
                 0}),
    [](const auto& info) { return info.param.name; });

// The same matrix padded for the 1-based callers factors to the same bits.
TEST(LuDecomposition, TheBaseOnlyShiftsTheBlock) {
  const Matrix a{{0.3, 1.7, -2.2}, {4.1, 0.2, 0.9}, {-1.3, 2.8, 0.5}};
  Matrix zero = a;
  Matrix one(4, std::vector<double>(4, 0.0));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) one[i + 1][j + 1] = a[i][j];
  }
  std::vector<int> pivotsZero(3), pivotsOne(4);
  std::vector<double> scalingZero(3), scalingOne(4);
  double parityZero = 0.0;
  double parityOne = 0.0;
  const Lu::FactorRules rules{.implicitScaling = true};
  ASSERT_TRUE(Lu::Factor(zero, 3, 0, rules, pivotsZero, parityZero, scalingZero).Ok());
  ASSERT_TRUE(Lu::Factor(one, 3, 1, rules, pivotsOne, parityOne, scalingOne).Ok());
  EXPECT_EQ(parityZero, parityOne);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pivotsZero[i] + 1, pivotsOne[i + 1]);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(zero[i][j], one[i + 1][j + 1]) << i << "," << j;
  }
  EXPECT_EQ(one[0], std::vector<double>(4, 0.0));

  // x = (1, -2, 3): b = A x, solved from either factorisation.
  const std::vector<double> x{1, -2, 3};
  std::vector<double> b(3, 0.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) b[i] += a[i][j] * x[j];
  }
  std::vector<double> bOne{0, b[0], b[1], b[2]};
  Lu::Solve(zero, 3, 0, pivotsZero, b, {});
  Lu::Solve(one, 3, 1, pivotsOne, bOne, {.skipLeadingZeros = true});
  for (int i = 0; i < 3; ++i) {
    // Condition number about 3: a few ulps.
    EXPECT_NEAR(b[i], x[i], 1e-14);
    EXPECT_EQ(b[i], bOne[i + 1]) << "no leading zeros to skip: the same sweep";
  }
}

}  // namespace
}  // namespace varkolin

namespace varkolin {
namespace {

// The second-difference matrix tridiag(-1, 2, -1): with integer x, b = A x
// is exact, and its condition number (about 4n^2/pi^2) bounds the error.
Matrix SecondDifference(int n, int base) {
  Matrix a(static_cast<std::size_t>(n + base),
           std::vector<double>(static_cast<std::size_t>(n + base), 0.0));
  for (int i = 0; i < n; ++i) {
    a[base + i][base + i] = 2;
    if (i > 0) a[base + i][base + i - 1] = -1;
    if (i + 1 < n) a[base + i][base + i + 1] = -1;
  }
  return a;
}

// Blocks larger than the small ones the integrators factor take another
// path through the kernel; both bases must still give the same bits and
// the known solution.
TEST(LuDecomposition, LargeBlocksSolveTheKnownSystemInEitherBase) {
  const int n = 40;
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = (i % 7) - 3;
  Matrix zero = SecondDifference(n, 0);
  Matrix one = SecondDifference(n, 1);
  std::vector<double> b(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) b[i] += zero[i][j] * x[j];
  }
  std::vector<double> bOne(n + 1, 0.0);
  for (int i = 0; i < n; ++i) bOne[i + 1] = b[i];

  const Lu::FactorRules rules{.implicitScaling = true, .laterRowWinsTies = true};
  std::vector<int> pivotsZero(n), pivotsOne(n + 1);
  std::vector<double> scalingZero(n), scalingOne(n + 1);
  double parityZero = 0.0;
  double parityOne = 0.0;
  ASSERT_TRUE(Lu::Factor(zero, n, 0, rules, pivotsZero, parityZero, scalingZero).Ok());
  ASSERT_TRUE(Lu::Factor(one, n, 1, rules, pivotsOne, parityOne, scalingOne).Ok());
  EXPECT_EQ(parityZero, parityOne);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(pivotsZero[i] + 1, pivotsOne[i + 1]);
    for (int j = 0; j < n; ++j) ASSERT_EQ(zero[i][j], one[i + 1][j + 1]) << i << "," << j;
    EXPECT_EQ(one[i + 1][0], 0.0) << "column 0 is padding and stays untouched";
  }
  EXPECT_EQ(one[0], std::vector<double>(n + 1, 0.0));

  Lu::Solve(zero, n, 0, pivotsZero, b, {});
  Lu::Solve(one, n, 1, pivotsOne, bOne, {.skipLeadingZeros = true});
  for (int i = 0; i < n; ++i) {
    // Condition number about 660: well inside 1e-12 of integers of size 3.
    EXPECT_NEAR(b[i], x[i], 1e-12);
    EXPECT_EQ(b[i], bOne[i + 1]);
  }
}

// An overflow late in a large factorisation stops at the step where it
// arises, as the test after every update would, and leaves the steps before
// it done; without the rule the elimination goes on.
TEST(LuDecomposition, LateOverflowStopsAtItsStep) {
  const int n = 24;
  Matrix a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n - 2; ++i) a[i][i] = 1;
  a[n - 2][n - 2] = 1e308;
  a[n - 2][n - 1] = 1e308;
  a[n - 1][n - 2] = 1e308;
  a[n - 1][n - 1] = -1e308;

  std::vector<int> pivots(n, -1);
  std::vector<double> scaling(n, 0.0);
  double parity = 0.0;
  Matrix stopped = a;
  const Lu::Outcome outcome =
      Lu::Factor(stopped, n, 0, {.stopOnNonFinite = true}, pivots, parity, scaling);
  EXPECT_EQ(outcome.status, KernelStatus::kNonFinite);
  EXPECT_EQ(outcome.at, n - 2);
  EXPECT_EQ(stopped[n - 1][n - 2], 1.0) << "the multiplier of the failing step is in place";

  Matrix goesOn = a;
  EXPECT_TRUE(Lu::Factor(goesOn, n, 0, {}, pivots, parity, scaling).Ok());
  EXPECT_TRUE(std::isinf(goesOn[n - 1][n - 1]));
}

}  // namespace
}  // namespace varkolin
