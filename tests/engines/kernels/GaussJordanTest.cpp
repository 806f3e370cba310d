#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engines/kernels/GaussJordan.h"
#include "engines/kernels/KernelStatus.h"
#include "tests/engines/kernels/KernelTestSupport.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using kerneltest::Padded;

// With the identity's columns as the right-hand sides, every right-hand side
// becomes a column of the inverse, alongside the inverse built in place.
TEST(GaussJordan, SeveralRightHandSidesBecomeTheInverseColumns) {
  // The second-difference matrix; (A⁻¹)ij = min(i,j)(4-max(i,j))/4.
  Matrix a = Padded({{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}});
  const Matrix expected = Padded({{0.75, 0.5, 0.25}, {0.5, 1.0, 0.5}, {0.25, 0.5, 0.75}});
  Matrix b = Padded({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ASSERT_TRUE(GaussJordan::Invert(a, 3, b, 3).Ok());
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      // A few roundings on entries of order 1.
      EXPECT_NEAR(a[i][j], expected[i][j], 1e-15) << i << "," << j;
      EXPECT_NEAR(b[i][j], expected[i][j], 1e-15) << i << "," << j;
    }
  }
  EXPECT_EQ(a[0], std::vector<double>(4, 0.0)) << "row 0 is never touched";
}

struct FailureCase {
  std::string name;
  Matrix a;
  KernelStatus status;
  bool pivotRepeated;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class GaussJordanFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GaussJordanFailure, NamesHowTheEliminationFailed) {
  const auto& c = GetParam();
  Matrix a = c.a;
  const int n = static_cast<int>(a.size()) - 1;
  std::vector<double> b(n + 1, 1.0);
  const GaussJordan::Outcome outcome = GaussJordan::Invert(a, n, b);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.pivotRepeated, c.pivotRepeated);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, GaussJordanFailure,
    ::testing::Values(
        // The first step eliminates the second column into a zero pivot.
        FailureCase{"ZeroPivot", Padded({{1, 1}, {1, 1}}), KernelStatus::kSingular, false},
        // After the first pivot nothing but NaN is left: the second step keeps
        // the first step's column, and the third finds it marked twice.
        FailureCase{"PivotRepeated", Padded({{1, 0, 0}, {0, kNaN, kNaN}, {0, kNaN, kNaN}}),
                    KernelStatus::kSingular, true},
        FailureCase{"NoPivotAtAll", Padded({{kNaN, kNaN}, {kNaN, kNaN}}), KernelStatus::kNonFinite,
                    false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varkolin
