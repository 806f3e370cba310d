#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engines/kernels/FullPivotElimination.h"
#include "engines/kernels/KernelStatus.h"

namespace varkolin {
namespace {

using Status = KernelStatus;

struct SystemCase {
  std::string name;
  int n;
  Matrix M;
  std::vector<double> b;
  Status status;
  std::vector<double> x;  // the exact solution
  double determinant;     // det of the leading n x n block (0 when not solved)
};

class FullPivotSystems : public ::testing::TestWithParam<SystemCase> {};

TEST_P(FullPivotSystems, SolvesAndGivesTheDeterminant) {
  const SystemCase& c = GetParam();
  const FullPivotElimination::Solution s = FullPivotElimination::Solve(c.n, c.M, c.b);
  EXPECT_EQ(s.status, c.status) << c.name;
  EXPECT_EQ(s.Ok(), c.status == Status::kSuccess);
  // Small integer systems: a few ulps of rounding.
  EXPECT_NEAR(s.determinant, c.determinant, 1e-12 * std::max(1.0, std::fabs(c.determinant)));
  ASSERT_EQ(s.x.size(), c.x.size()) << c.name;
  for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(s.x[i], c.x[i], 1e-13) << c.name;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Kernels, FullPivotSystems,
    ::testing::Values(
        // x = (1, 1, 2); det = 2(-12) - 1(8) + 1(28 - 12) = -16.
        SystemCase{"ThreeByThree",
                   3,
                   {{2, 1, 1}, {4, -6, 0}, {-2, 7, 2}},
                   {5, -2, 9},
                   Status::kSuccess,
                   {1, 1, 2},
                   -16},
        // A zero in the corner needs a pivot from elsewhere: det = -1.
        SystemCase{"ZeroCorner", 2, {{0, 1}, {1, 0}}, {3, 4}, Status::kSuccess, {4, 3}, -1},
        // Only the leading block is read.
        SystemCase{"LeadingBlock", 1, {{4, 9}, {9, 9}}, {2, 9}, Status::kSuccess, {0.5}, 4},
        SystemCase{"Empty", 0, {}, {}, Status::kSuccess, {}, 1},
        SystemCase{"Singular", 2, {{1, 2}, {2, 4}}, {1, 2}, Status::kSingular, {}, 0},
        SystemCase{"ZeroOneByOne", 1, {{0}}, {1}, Status::kSingular, {}, 0},
        SystemCase{"AllNaN", 2, {{kNaN, kNaN}, {kNaN, kNaN}}, {1, 1}, Status::kSingular, {}, 0},
        SystemCase{"TooFewRows", 2, {{1, 0}}, {1, 1}, Status::kInvalidInput, {}, 0},
        SystemCase{"ShortRow", 2, {{1, 0}, {1}}, {1, 1}, Status::kInvalidInput, {}, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varkolin
