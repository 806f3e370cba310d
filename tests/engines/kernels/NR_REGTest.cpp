#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engines/kernels/NR_REG.h"
#include "engines/kernels/NumericalError.h"

namespace varkolin {
namespace {

using Matrix = NR_REG::Matrix;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pads a 0-based table with the unused row 0 and column 0 of the 1-based kernels.
Matrix OneBased(std::initializer_list<std::initializer_list<double>> rows) {
  const std::size_t n = rows.size();
  Matrix m(n + 1, std::vector<double>(n + 1, 0.0));
  std::size_t i = 1;
  for (const auto& row : rows) {
    std::size_t j = 1;
    for (double v : row) {
      m[i][j++] = v;
    }
    ++i;
  }
  return m;
}

TEST(GaussJordan, InvertsHilbertMatricesToTheirClosedForm) {
  const Matrix inv3 = OneBased({{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}});
  const Matrix inv4 = OneBased({{16, -120, 240, -140},
                                {-120, 1200, -2700, 1680},
                                {240, -2700, 6480, -4200},
                                {-140, 1680, -4200, 2800}});
  for (const Matrix* expected : {&inv3, &inv4}) {
    const int n = static_cast<int>(expected->size()) - 1;
    Matrix a(n + 1, std::vector<double>(n + 1, 0.0));
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) {
        a[i][j] = 1.0 / (i + j - 1);
      }
    }
    // b = first column of H, so the solution is the first unit vector.
    std::vector<double> b(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) b[i] = a[i][1];
    int singular = -1;
    NR_REG::Gauss_Jordan(n, a, b, singular);
    ASSERT_EQ(singular, 0);
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) {
        // Condition numbers 5e2 (n=3) and 1.6e4 (n=4) times the rounding of
        // the entries 1/(i+j-1): relative errors stay well below 1e-10.
        EXPECT_NEAR(a[i][j], (*expected)[i][j], 1e-10 * std::fabs((*expected)[i][j]))
            << "n=" << n << " entry " << i << "," << j;
      }
      EXPECT_NEAR(b[i], i == 1 ? 1.0 : 0.0, 1e-11) << "n=" << n << " x[" << i << "]";
    }
  }
}

TEST(GaussJordan, InverseTimesMatrixIsTheIdentity) {
  // Largest elements off the diagonal, so full pivoting exchanges rows and
  // the final column unscrambling matters.
  const Matrix given = OneBased({{1, 9, 2, 0}, {3, 1, 8, 2}, {7, 2, 1, 5}, {2, 4, 3, 10}});
  const int n = 4;
  Matrix a = given;
  std::vector<double> b{0, 1, 2, 3, 4};
  int singular = -1;
  NR_REG::Gauss_Jordan(n, a, b, singular);
  ASSERT_EQ(singular, 0);
  for (int i = 1; i <= n; ++i) {
    double residual = -static_cast<double>(i);
    for (int j = 1; j <= n; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= n; ++k) sum += a[i][k] * given[k][j];
      // Entries of order 10, inverse entries below 1: a few roundings.
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-13) << "row " << i << " column " << j;
      residual += given[i][j] * b[j];
    }
    EXPECT_NEAR(residual, 0.0, 1e-13) << "A x = b in row " << i;
  }
  EXPECT_EQ(a[0], std::vector<double>(n + 1, 0.0)) << "row 0 is never written";
}

TEST(GaussJordan, SmallCasesWithExactAnswers) {
  {
    Matrix a = OneBased({{2}});
    std::vector<double> b{0, 4};
    int singular = -1;
    NR_REG::Gauss_Jordan(1, a, b, singular);
    EXPECT_EQ(singular, 0);
    EXPECT_EQ(a[1][1], 0.5);
    EXPECT_EQ(b[1], 2.0);
  }
  {
    // Full pivoting takes the off-diagonal ones; the matrix is its own inverse.
    Matrix a = OneBased({{0, 1}, {1, 0}});
    std::vector<double> b{0, 2, 3};
    int singular = -1;
    NR_REG::Gauss_Jordan(2, a, b, singular);
    EXPECT_EQ(singular, 0);
    EXPECT_EQ(a, OneBased({{0, 1}, {1, 0}}));
    EXPECT_EQ(b[1], 3.0);
    EXPECT_EQ(b[2], 2.0);
  }
  {
    Matrix a;
    std::vector<double> b;
    int singular = -1;
    NR_REG::Gauss_Jordan(0, a, b, singular);
    EXPECT_EQ(singular, 0) << "an empty system is not singular";
  }
}

struct SingularCase {
  std::string name;
  Matrix a;
};

void PrintTo(const SingularCase& c, std::ostream* os) {
  *os << c.name;
}

class GaussJordanSingular : public ::testing::TestWithParam<SingularCase> {};

TEST_P(GaussJordanSingular, SetsTheFlagAndRaisesNothing) {
  const auto& c = GetParam();
  const int n = static_cast<int>(c.a.size()) - 1;
  Matrix a = c.a;
  std::vector<double> b(n + 1, 1.0);
  int singular = -1;
  EXPECT_NO_THROW(NR_REG::Gauss_Jordan(n, a, b, singular));
  EXPECT_EQ(singular, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Language, GaussJordanSingular,
    ::testing::Values(SingularCase{"ZeroOneByOne", OneBased({{0}})},
                      SingularCase{"DependentRows", OneBased({{1, 2}, {2, 4}})},
                      // Equal magnitudes: (2,2) is taken last and wins; the second step then
                      // meets an exact zero.
                      SingularCase{"AllOnes", OneBased({{1, 1}, {1, 1}})},
                      SingularCase{"ZeroColumn", OneBased({{1, 0, 2}, {3, 0, 4}, {5, 0, 7}})},
                      // No element can be chosen in the first step.
                      SingularCase{"NaNOneByOne", OneBased({{kNaN}})},
                      // The second step finds only NaNs and reuses the first pivot's column;
                      // the third step sees that column marked twice.
                      SingularCase{"ColumnChosenTwice",
                                   OneBased({{1, 0, 0}, {0, kNaN, kNaN}, {0, kNaN, kNaN}})}),
    [](const auto& info) { return info.param.name; });

TEST(GaussJordan, ZeroPivotLeavesTheRightHandSideOfAOneByOne) {
  Matrix a = OneBased({{0}});
  std::vector<double> b{0, 4};
  int singular = -1;
  NR_REG::Gauss_Jordan(1, a, b, singular);
  EXPECT_EQ(singular, 1);
  EXPECT_EQ(b[1], 4.0);
}

}  // namespace
}  // namespace varkolin

namespace varkolin {
namespace {

TEST(NR_REGKernels, MultiplyTransposeAndInvert) {
  const NR_REG::Matrix a = {{0, 0, 0}, {0, 1, 2}, {0, 3, 4}};
  NR_REG::Matrix t(3, std::vector<double>(3, 0.0));
  NR_REG::transpose_matrix(a, t, 2, 2);
  EXPECT_EQ(t[1][2], 3);
  EXPECT_EQ(t[2][1], 2);
  NR_REG::Matrix product(3, std::vector<double>(3, 0.0));
  NR_REG::mult_matrix(a, t, product, 2, 2, 2, 2);
  EXPECT_EQ(product[1][1], 5);
  EXPECT_EQ(product[1][2], 11);
  EXPECT_EQ(product[2][2], 25);
  NR_REG::Matrix inverse;
  NR_REG::make_inv(a, inverse, 2);
  EXPECT_NEAR(inverse[1][1], -2, 1e-15);
  EXPECT_NEAR(inverse[1][2], 1, 1e-15);
  EXPECT_NEAR(inverse[2][1], 1.5, 1e-15);
  EXPECT_NEAR(inverse[2][2], -0.5, 1e-15);
  EXPECT_EQ(a[1][1], 1);  // the input is left alone
}

TEST(NR_REGKernels, FixedTextsOfTheFatalCases) {
  const NR_REG::Matrix a(4, std::vector<double>(4, 0.0));
  NR_REG::Matrix c(4, std::vector<double>(4, 0.0));
  try {
    NR_REG::mult_matrix(a, a, c, 3, 3, 2, 3);
    FAIL();
  } catch (const NumericalError& e) {
    EXPECT_STREQ(e.what(),
                 "Tessamar Internal Error: Impossible to multiple matrices - inconsistent "
                 "dimentions.");
  }
  const NR_REG::Matrix singular = {{0, 0, 0}, {0, 1, 2}, {0, 2, 4}};
  NR_REG::Matrix inverse;
  try {
    NR_REG::make_inv(singular, inverse, 2);
    FAIL();
  } catch (const NumericalError& e) {
    EXPECT_STREQ(e.what(), "Singular matrix when evaluating inverse matrix");
  }
}

TEST(NR_REGKernels, SmallFitsGiveTheirLines) {
  const NR_REG::Matrix line = {{0, 0, 0}, {0, 0, 1}, {0, 1, 3}, {0, 2, 5}};
  std::vector<double> c;
  NR_REG::polynomial_regression(line, 3, 1, c);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[1], 1, 1e-15);
  EXPECT_NEAR(c[2], 2, 1e-15);
  const NR_REG::Matrix origin = {{0, 0, 0}, {0, 1, 2}, {0, 2, 4}};
  NR_REG::nc_polynomial_regression(origin, 2, 1, c);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NEAR(c[1], 2, 1e-15);
}

// Dependent columns: a constant regressor beside the constant term, a
// zero regressor, the same regressor twice.
TEST(NR_REGKernels, DependentColumnsAreSingular) {
  const std::vector<double> y = {0, 1, 2, 4, 3};
  const NR_REG::Matrix constant = {{0, 0, 0}, {0, 1, 0.1}, {0, 1, 0.1}, {0, 1, 0.1}, {0, 1, 0.1}};
  const NR_REG::Matrix zero = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  const NR_REG::Matrix twice = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 5, 5}};
  std::vector<double> beta;
  EXPECT_THROW(NR_REG::multiple_regression(constant, y, 4, 1, beta), NumericalError);
  EXPECT_THROW(NR_REG::nc_multiple_regression(zero, y, 4, 1, beta), NumericalError);
  EXPECT_THROW(NR_REG::nc_multiple_regression(twice, y, 4, 2, beta), NumericalError);
}

// The covariance (AᵀA)⁻¹ of a line fit has the textbook closed form:
// var(b) ∝ 1/Sxx, var(a) ∝ 1/N + x̄²/Sxx, cov ∝ −x̄/Sxx.
TEST(NR_REGKernels, CovarianceOfALineFit) {
  const NR_REG::Matrix data = {{0, 0, 0}, {0, 1001, 0}, {0, 1002, 0}, {0, 1003, 0}, {0, 1004, 0}};
  NR_REG::Matrix cov;
  NR_REG::polynomial_covariance(data, 4, 1, true, cov);
  const double sxx = 5, mean = 1002.5;
  EXPECT_NEAR(cov[2][2], 1 / sxx, 1e-15);
  EXPECT_NEAR(cov[1][1], 0.25 + mean * mean / sxx, 1e-9);
  EXPECT_NEAR(cov[1][2], -mean / sxx, 1e-12);
}

}  // namespace
}  // namespace varkolin
