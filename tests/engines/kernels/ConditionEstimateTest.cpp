#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/kernels/ConditionEstimate.h"
#include "engines/kernels/LuSolver.h"

namespace varkolin {
namespace {

using Matrix = LuSolver::Matrix;

double EstimatedCondition(const Matrix& a) {
  Matrix lu;
  std::vector<int> permutation;
  int code = -1;
  EXPECT_TRUE(LuSolver::LU_Factorize(static_cast<int>(a.size()), &a, lu, permutation, code))
      << code;
  return 1.0 / ConditionEstimate::ReciprocalOneNorm(ConditionEstimate::OneNorm(a), lu, permutation);
}

Matrix Hilbert(int n) {
  Matrix h(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) h[i][j] = 1.0 / (i + j + 1);
  }
  return h;
}

std::int64_t Binomial(int n, int k) {
  std::int64_t c = 1;
  for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
  return c;
}

// κ₁ of the Hilbert matrix from the closed form of its inverse, whose
// entries are integers (exact in a double up to n = 12).
double HilbertCondition(int n) {
  double inverseNorm = 0.0;
  for (int j = 1; j <= n; ++j) {
    double column = 0.0;
    for (int i = 1; i <= n; ++i) {
      const std::int64_t b = Binomial(i + j - 2, i - 1);
      column += static_cast<double>((i + j - 1) * Binomial(n + i - 1, n - j) *
                                    Binomial(n + j - 1, n - i)) *
                static_cast<double>(b * b);
    }
    inverseNorm = std::max(inverseNorm, column);
  }
  double harmonic = 0.0;
  for (int j = 1; j <= n; ++j) harmonic += 1.0 / j;
  return harmonic * inverseNorm;
}

// The closed form itself against the published condition numbers, so the
// table below rests on more than one derivation.
TEST(ConditionEstimate, HilbertClosedFormGivesThePublishedConditionNumbers) {
  EXPECT_DOUBLE_EQ(HilbertCondition(3), 748.0);
  EXPECT_DOUBLE_EQ(HilbertCondition(4), 28375.0);
  EXPECT_DOUBLE_EQ(HilbertCondition(5), 943656.0);
  EXPECT_DOUBLE_EQ(HilbertCondition(6), 29070279.0);
}

// Rounding in the factors perturbs the computed inverse by about κ·ε
// relatively (4e-3 at n = 10); the estimate, a lower bound, must find the
// true norm within that.
TEST(ConditionEstimate, FindsTheConditionOfHilbertMatrices) {
  for (int n = 2; n <= 10; ++n) {
    const double exact = HilbertCondition(n);
    EXPECT_NEAR(EstimatedCondition(Hilbert(n)) / exact, 1.0, 1e-2) << "n = " << n;
  }
  // Beyond 1/ε the factors no longer know the inverse, but the estimate
  // must still say that no digit can be trusted.
  EXPECT_GT(EstimatedCondition(Hilbert(12)), 1e15);
}

struct KnownCase {
  std::string name;
  Matrix a;
  double condition;  // ‖A‖₁‖A⁻¹‖₁ from the inverse written out by hand
};

class ConditionOfKnownMatrices : public ::testing::TestWithParam<KnownCase> {};

TEST_P(ConditionOfKnownMatrices, AreFoundExactly) {
  const KnownCase& c = GetParam();
  EXPECT_NEAR(EstimatedCondition(c.a) / c.condition, 1.0, 1e-12);
}

Matrix UnitUpperWithMinusOnes(int n) {
  Matrix a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    a[i][i] = 1.0;
    for (int j = i + 1; j < n; ++j) a[i][j] = -1.0;
  }
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, ConditionOfKnownMatrices,
    ::testing::Values(KnownCase{"OneByOne", {{-5.0}}, 1.0},
                      KnownCase{"Identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1.0},
                      KnownCase{"Diagonal", {{1, 0, 0}, {0, 1e-8, 0}, {0, 0, 1}}, 1e8},
                      // inverse [[-2, 1], [1.5, -0.5]]: 6 · 3.5.
                      KnownCase{"General", {{1, 2}, {3, 4}}, 21.0},
                      // Needs the row exchange: inverse [[0, 1000], [0.5, 0]], 2 · 1000.
                      KnownCase{"Pivoted", {{0, 2}, {1e-3, 0}}, 2000.0},
                      // Inverse entries 2^(j-i-1) above the diagonal: n · 2^(n-1).
                      KnownCase{"UnitUpper", UnitUpperWithMinusOnes(8), 8.0 * 128.0}),
    [](const auto& info) { return info.param.name; });

TEST(ConditionEstimate, SingularFactorsGiveZero) {
  const Matrix lu{{1.0, 2.0}, {0.5, 0.0}};
  EXPECT_EQ(ConditionEstimate::ReciprocalOneNorm(3.0, lu, {0, 1}), 0.0);
  EXPECT_EQ(ConditionEstimate::ReciprocalOneNorm(3.0, {}, {}), 0.0);
}

}  // namespace
}  // namespace varkolin
