/*
 * Tests the Cholesky kernels, which factor a symmetric positive definite matrix as L Lᵀ, solve
 * with the factor, invert, and factor the leading block of a matrix in place. Each kernel returns
 * an Outcome that holds a KernelStatus and the row `at` where it stopped. When a kernel is
 * refused, its output arguments keep their old contents. The inverse is checked against closed
 * forms, including the 3 × 3 Hilbert matrix and the empty matrix. FactorInPlace takes a rule that
 * decides whether a NaN or infinite pivot is refused or passed on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engines/kernels/Cholesky.h"
#include "engines/kernels/KernelStatus.h"

namespace varkolin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct InverseCase {
  std::string name;
  Matrix a;
  Matrix inverse;  // known in closed form
};

// Makes gtest print a failing case by its name instead of by its bytes.
void PrintTo(const InverseCase& c, std::ostream* os) {
  *os << c.name;
}

class CholeskyInverse : public ::testing::TestWithParam<InverseCase> {};

TEST_P(CholeskyInverse, MatchesTheClosedFormAndIsExactlySymmetric) {
  const auto& c = GetParam();
  Matrix inverse;
  // This covers the Empty case too: a 0 × 0 input succeeds and gives an empty inverse.
  ASSERT_TRUE(Cholesky::Inverse(c.a, inverse).Ok());
  const std::size_t n = c.a.size();
  ASSERT_EQ(inverse.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // The Hilbert matrix (condition 5e2) times the rounding of 1/(i+j+1)
      // keeps relative errors far below 1e-11; the others are exact to a
      // few ulps.
      EXPECT_NEAR(inverse[i][j], c.inverse[i][j], 1e-11 * std::fabs(c.inverse[i][j]) + 1e-15)
          << i << "," << j;
      // The mirrored entries must match exactly, not just within the tolerance, so the inverse is
      // symmetric by construction.
      EXPECT_EQ(inverse[i][j], inverse[j][i]) << i << "," << j;
    }
  }
}

Matrix Hilbert3() {
  Matrix h(3, std::vector<double>(3, 0.0));
  for (int i = 0; i < 3; ++i) {
    // For example, h[0][0] = 1, h[0][2] = 1/3 and h[2][2] = 1/5.
    for (int j = 0; j < 3; ++j) h[i][j] = 1.0 / (i + j + 1);
  }
  return h;
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, CholeskyInverse,
    ::testing::Values(InverseCase{"TwoByTwo", {{4, 2}, {2, 3}}, {{0.375, -0.25}, {-0.25, 0.5}}},
                      // The second-difference matrix: (A⁻¹)ij = min(i,j)(n+1-max(i,j))/(n+1).
                      InverseCase{"SecondDifference",
                                  {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}},
                                  {{0.75, 0.5, 0.25}, {0.5, 1.0, 0.5}, {0.25, 0.5, 0.75}}},
                      InverseCase{
                          "Hilbert", Hilbert3(), {{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}}},
                      InverseCase{"Empty", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Cholesky, FactorAndSolveAgreeWithTheHandComputedFactor) {
  // [[4, 2], [2, 3]] = L Lᵀ with L = [[2, 0], [1, √2]].
  const Matrix a{{4, 2}, {2, 3}};
  Matrix l;
  ASSERT_TRUE(Cholesky::Factor(a, l).Ok());
  // 2 = √4 is the first pivot, 1 = 2/2 is below it, and √(3 − 1·1) = √2 is the second pivot; the
  // entry above the diagonal is stored as 0.
  EXPECT_EQ(l[0][0], 2.0);
  EXPECT_EQ(l[0][1], 0.0);
  EXPECT_EQ(l[1][0], 1.0);
  EXPECT_DOUBLE_EQ(l[1][1], std::sqrt(2.0));
  // x = A⁻¹ (2, 1) = (0.5, 0).
  std::vector<double> x;
  // Solve takes the factor L, not A, and runs the forward and back substitutions with it.
  ASSERT_TRUE(Cholesky::Solve(l, {2, 1}, x).Ok());
  EXPECT_DOUBLE_EQ(x[0], 0.5);
  // Through √2 rounding the exact 0 comes out only near zero, so equality would be too strict.
  EXPECT_NEAR(x[1], 0.0, 1e-16);
}

TEST(Cholesky, RefusesWhatIsNotPositiveDefiniteSaysWhyAndWhereAndLeavesTheOutputsAlone) {
  using Status = KernelStatus;
  struct Refused {
    Matrix a;
    Status status;
    std::size_t at;
  };
  const std::vector<Refused> refused = {
      {{{1, 2}, {2, 1}}, Status::kNotPositiveDefinite, 1},        // indefinite
      {{{0, 0}, {0, 1}}, Status::kNotPositiveDefinite, 0},        // only semidefinite
      {{{1, 0}, {0, -1e-300}}, Status::kNotPositiveDefinite, 1},  // a negative pivot, however small
      {{{kNaN, 0}, {0, 1}}, Status::kNonFinite, 0},
      {{{1, 0}, {0, std::numeric_limits<double>::infinity()}}, Status::kNonFinite, 1},
  };
  for (const Refused& r : refused) {
    // The 1 × 1 value 7 is a sentinel: a refused inversion must neither resize it nor write to it.
    Matrix inverse{{7}};
    const Cholesky::Outcome inverted = Cholesky::Inverse(r.a, inverse);
    EXPECT_EQ(inverted.status, r.status);
    EXPECT_EQ(inverted.at, r.at);
    EXPECT_EQ(inverse, (Matrix{{7}}));
    std::vector<double> x{7, 7};
    const Cholesky::Outcome solved = Cholesky::SolvePositiveDefinite(r.a, {1, 1}, x);
    EXPECT_EQ(solved.status, r.status);
    EXPECT_EQ(solved.at, r.at);
    EXPECT_EQ(x, (std::vector<double>{7, 7}));
  }
  // A factor handed in with a zero on its diagonal cannot be solved with.
  std::vector<double> x{7, 7};
  // The second diagonal entry of this factor is 0, so the solve stops at row 1 with kSingular.
  const Cholesky::Outcome singular = Cholesky::Solve({{1, 0}, {1, 0}}, {1, 1}, x);
  EXPECT_EQ(singular.status, Status::kSingular);
  EXPECT_EQ(singular.at, 1u);
  EXPECT_EQ(x, (std::vector<double>{7, 7}));
}

// In place, the leading block of a larger matrix becomes the hand-computed
// factor; the pivot rule decides what a NaN or infinite pivot does, and a
// failure says why and at which row.
TEST(Cholesky, FactorInPlaceOverwritesTheLeadingBlockAndFollowsThePivotRule) {
  using Rule = Cholesky::NonFinitePivot;
  using Status = KernelStatus;
  for (const Rule rule : {Rule::kRefuse, Rule::kPassOn}) {
    Matrix a{{4, 2, 9}, {2, 3, 9}, {9, 9, 9}};
    // Only the leading 2 × 2 block is factored; row 2 and column 2 hold 9s that must survive.
    const Cholesky::Outcome done = Cholesky::FactorInPlace(a, 2, rule);
    ASSERT_TRUE(done.Ok());
    EXPECT_EQ(done.status, Status::kSuccess);
    EXPECT_EQ(a[0][0], 2.0);
    EXPECT_EQ(a[0][1], 0.0);
    EXPECT_EQ(a[1][0], 1.0);
    EXPECT_DOUBLE_EQ(a[1][1], std::sqrt(2.0));
    EXPECT_EQ(a[2], (std::vector<double>{9, 9, 9})) << "outside the block";

    // Each fails at its second pivot: -1e-300, 1 - 1 * 1 = 0 and -inf.
    for (Matrix m : {Matrix{{1, 0}, {0, -1e-300}}, Matrix{{1, 1}, {1, 1}},
                     Matrix{{1, 0}, {0, -std::numeric_limits<double>::infinity()}}}) {
      const Cholesky::Outcome failed = Cholesky::FactorInPlace(m, 2, rule);
      EXPECT_FALSE(failed.Ok());
      // Only the kRefuse rule reports −inf as kNonFinite; under kPassOn a −inf pivot is still not
      // positive, so it fails as not positive definite.
      EXPECT_EQ(failed.status, rule == Rule::kRefuse && std::isinf(m[1][1])
                                   ? Status::kNonFinite
                                   : Status::kNotPositiveDefinite);
      EXPECT_EQ(failed.at, 1u);
    }
    Matrix first{{0, 0}, {0, 1}};
    // A zero first pivot fails at row 0 under both rules.
    EXPECT_EQ(Cholesky::FactorInPlace(first, 2, rule).at, 0u);

    for (const double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
      Matrix m{{1, 0}, {0, bad}};
      const Cholesky::Outcome outcome = Cholesky::FactorInPlace(m, 2, rule);
      // Under kPassOn, a NaN or +inf pivot gives a success and leaves a non-finite entry in the
      // factor for the caller to find.
      EXPECT_EQ(outcome.status, rule == Rule::kPassOn ? Status::kSuccess : Status::kNonFinite)
          << bad;
      if (outcome.Ok()) {
        EXPECT_FALSE(std::isfinite(m[1][1]));
      } else {
        EXPECT_EQ(outcome.at, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace varkolin
