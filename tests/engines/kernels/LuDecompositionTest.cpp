#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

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
  Lu::Status status;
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
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, LuRules,
    ::testing::Values(
        RuleCase{"FloorExcluded",
                 {.pivotFloor = 1e-12, .floorIncluded = false},
                 {{1, 0}, {0, 1e-12}},
                 Lu::Status::kOk,
                 0,
                 0},
        RuleCase{"FloorIncluded",
                 {.pivotFloor = 1e-12, .floorIncluded = true},
                 {{1, 0}, {0, 1e-12}},
                 Lu::Status::kSmallPivot,
                 1,
                 0},
        // A column of NaNs: no row wins, the diagonal stays as the pivot.
        RuleCase{"NaNPivotGoesOn", {}, {{kNaN, 1}, {kNaN, 2}}, Lu::Status::kOk, 0, 0},
        RuleCase{"NaNPivotFails",
                 {.nonFinitePivotFails = true},
                 {{kNaN, 1}, {kNaN, 2}},
                 Lu::Status::kSmallPivot,
                 0,
                 0},
        RuleCase{"FirstRowWinsTie", {}, {{2, 1}, {-2, 1}}, Lu::Status::kOk, 0, 0},
        RuleCase{"LaterRowWinsTie",
                 {.laterRowWinsTies = true},
                 {{2, 1}, {-2, 1}},
                 Lu::Status::kOk,
                 0,
                 1},
        // Scaled by its largest entry row 0 offers 1e-4, row 1 offers 1.
        RuleCase{"LargestEntry", {}, {{10, 1e5}, {1, 1}}, Lu::Status::kOk, 0, 0},
        RuleCase{"ImplicitScaling",
                 {.implicitScaling = true},
                 {{10, 1e5}, {1, 1}},
                 Lu::Status::kOk,
                 0,
                 1},
        RuleCase{"ZeroRowBeforeAnything",
                 {.implicitScaling = true},
                 {{1, 2}, {0, 0}},
                 Lu::Status::kZeroRow,
                 1,
                 -1},
        // 1e308 - (-1e308) overflows in the elimination.
        RuleCase{"OverflowGoesOn", {}, {{1e308, 1e308}, {1e308, -1e308}}, Lu::Status::kOk, 0, 0},
        RuleCase{"OverflowStops",
                 {.stopOnNonFinite = true},
                 {{1e308, 1e308}, {1e308, -1e308}},
                 Lu::Status::kNonFinite,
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
