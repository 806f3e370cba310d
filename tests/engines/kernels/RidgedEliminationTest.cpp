#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/kernels/RidgedElimination.h"

namespace varkolin {
namespace {

struct RidgedCase {
  std::string name;
  Matrix M;
  std::vector<double> b;
  std::vector<double> x;  // the exact solution of the ridged system, rounded
  double tolerance;       // what the ridge of 1e-12 can move the answer by
};

class RidgedSystems : public ::testing::TestWithParam<RidgedCase> {};

TEST_P(RidgedSystems, SolvesTheRidgedSystem) {
  const RidgedCase& c = GetParam();
  const std::vector<double> x = RidgedElimination::Solve(c.M, c.b);
  ASSERT_EQ(x.size(), c.x.size()) << c.name;
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.x[i], c.tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, RidgedSystems,
    ::testing::Values(
        // [[2, 1], [1, 3]] x = (3, 5): x = (0.8, 1.4); the ridge is 3e-12.
        RidgedCase{"Regular", {{2, 1}, {1, 3}}, {3, 5}, {0.8, 1.4}, 1e-11},
        // The small corner is exchanged for the larger entry below it:
        // 1e-3 x0 + x1 = 1 and x0 + x1 = 2 give x0 = 1 / 0.999, x1 = 2 - x0.
        RidgedCase{"Pivoting", {{1e-3, 1}, {1, 1}}, {1, 2}, {1 / 0.999, 2 - 1 / 0.999}, 1e-11},
        // Duplicate rows: (1 + ε) x0 + x1 = 2 twice has the shared answer
        // 2 / (2 + ε) for both unknowns.
        RidgedCase{"DuplicateRows", {{1, 1}, {1, 1}}, {2, 2}, {1, 1}, 1e-11},
        // A zero matrix: every pivot is the ridge 1e-12 itself.
        RidgedCase{"Zero", {{0, 0}, {0, 0}}, {1e-12, 0}, {1, 0}, 1e-12},
        // The ridge cancels the only entry: the pivot is 0, its unknown 0.
        RidgedCase{"VanishingPivot", {{-1e-12}}, {1}, {0}, 0},
        // Only the leading block of a larger matrix is read.
        RidgedCase{"LeadingBlock", {{4, 9}, {9, 9}}, {2}, {0.5}, 1e-12},
        RidgedCase{"Empty", {}, {}, {}, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varkolin
