#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engines/kernels/NR_Public.h"
#include "engines/kernels/NumericalError.h"

namespace varkolin {
namespace {

using Matrix = NR_Public::Matrix;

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

Matrix Hilbert(int n) {
  Matrix h(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      h[i][j] = 1.0 / (i + j - 1);
    }
  }
  return h;
}

// ---------------------------------------------------------------- ludcmp / lubksb

// Solving for the unit vectors gives the inverse column by column; the
// Hilbert inverses are integer matrices known in closed form. The unit
// vectors also run lubksb's skip over leading zeros.
TEST(LudcmpLubksb, InvertHilbertMatricesToTheirClosedForm) {
  const Matrix inv3 = OneBased({{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}});
  const Matrix inv4 = OneBased({{16, -120, 240, -140},
                                {-120, 1200, -2700, 1680},
                                {240, -2700, 6480, -4200},
                                {-140, 1680, -4200, 2800}});
  for (const Matrix* expected : {&inv3, &inv4}) {
    const int n = static_cast<int>(expected->size()) - 1;
    Matrix a = Hilbert(n);
    std::vector<int> indx(n + 1, 0);
    std::vector<double> vv(n + 1, 0.0);
    double d = 0.0;
    ASSERT_TRUE(NR_Public::ludcmp(a, n, indx, d, vv)) << "n=" << n;
    for (int col = 1; col <= n; ++col) {
      std::vector<double> b(n + 1, 0.0);
      b[col] = 1.0;
      NR_Public::lubksb(a, n, indx, b);
      for (int i = 1; i <= n; ++i) {
        // Condition numbers 5e2 (n=3) and 1.6e4 (n=4) times the rounding of
        // the entries 1/(i+j-1): relative errors stay well below 1e-10.
        EXPECT_NEAR(b[i], (*expected)[i][col], 1e-10 * std::fabs((*expected)[i][col]))
            << "n=" << n << " entry " << i << "," << col;
      }
    }
  }
}

TEST(LudcmpLubksb, SolveASystemThatNeedsRowExchanges) {
  // x = (1, 2, 3); the zero in the corner forces a swap.
  Matrix a = OneBased({{0, 2, 1}, {1, 1, 1}, {2, 1, 0}});
  std::vector<int> indx(4, 0);
  std::vector<double> vv(4, 0.0);
  double d = 0.0;
  ASSERT_TRUE(NR_Public::ludcmp(a, 3, indx, d, vv));
  // det = 0*(0-1) - 2*(0-2) + 1*(1-2) = 3, recovered from the parity and U.
  EXPECT_NEAR(d * a[1][1] * a[2][2] * a[3][3], 3.0, 1e-14);
  std::vector<double> b{0, 7, 6, 4};
  NR_Public::lubksb(a, 3, indx, b);
  EXPECT_NEAR(b[1], 1.0, 1e-14);
  EXPECT_NEAR(b[2], 2.0, 1e-14);
  EXPECT_NEAR(b[3], 3.0, 1e-14);
}

struct ScalingCase {
  std::string name;
  Matrix a;
  int firstPivotRow;
  double parity;
  double determinant;
};

void PrintTo(const ScalingCase& c, std::ostream* os) {
  *os << c.name;
}

class LudcmpPivoting : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(LudcmpPivoting, ComparesPivotsAfterImplicitRowScaling) {
  const auto& c = GetParam();
  Matrix a = c.a;
  std::vector<int> indx(3, 0);
  std::vector<double> vv(3, 0.0);
  double d = 0.0;
  ASSERT_TRUE(NR_Public::ludcmp(a, 2, indx, d, vv));
  EXPECT_EQ(indx[1], c.firstPivotRow);
  EXPECT_EQ(d, c.parity);
  EXPECT_NEAR(d * a[1][1] * a[2][2], c.determinant, 1e-12 * std::fabs(c.determinant));
}

INSTANTIATE_TEST_SUITE_P(
    Equations, LudcmpPivoting,
    ::testing::Values(
        // Unscaled partial pivoting would take row 1 (10 > 1); scaled by its
        // largest element row 1 offers 1e-4 against row 2's 1.
        ScalingCase{"ScaledPivotBeatsLargerEntry", OneBased({{10, 1e5}, {1, 1}}), 2, -1.0,
                    10.0 - 1e5},
        ScalingCase{"LargerScaledPivotStays", OneBased({{3, 1}, {1, 2}}), 1, 1.0, 5.0},
        // Equal scaled candidates: the later row wins.
        ScalingCase{"TieGoesToLaterRow", OneBased({{1, 0}, {1, 1}}), 2, -1.0, 1.0}),
    [](const auto& info) { return info.param.name; });

TEST(Ludcmp, RefusesAZeroRowWithoutTouchingTheMatrix) {
  for (const Matrix& given : {OneBased({{1, 2}, {0, 0}}), OneBased({{0, 0}, {1, 2}})}) {
    Matrix a = given;
    std::vector<int> indx(3, 0);
    std::vector<double> vv(3, 0.0);
    double d = 0.0;
    EXPECT_FALSE(NR_Public::ludcmp(a, 2, indx, d, vv));
    EXPECT_EQ(a, given);
  }
}

TEST(Ludcmp, SingularMatrixStopsWithTheTinyPivotInPlace) {
  Matrix a = OneBased({{1, 2}, {2, 4}});
  std::vector<int> indx(3, 0);
  std::vector<double> vv(3, 0.0);
  double d = 0.0;
  EXPECT_FALSE(NR_Public::ludcmp(a, 2, indx, d, vv));
  EXPECT_EQ(a[2][2], 1e-20);
  // Both rows offer a scaled pivot of 1/2; the later one was taken.
  EXPECT_EQ(indx[1], 2);
  EXPECT_EQ(indx[2], 2);
  EXPECT_EQ(d, -1.0);
}

// The 1e-20 floor is absolute: a perfectly conditioned matrix of tiny entries
// is refused, one just above the floor is solved.
TEST(Ludcmp, TinyPivotRuleIsAbsolute) {
  {
    Matrix a = OneBased({{1e-21, 0}, {0, 1e-21}});
    std::vector<int> indx(3, 0);
    std::vector<double> vv(3, 0.0);
    double d = 0.0;
    EXPECT_FALSE(NR_Public::ludcmp(a, 2, indx, d, vv));
    EXPECT_EQ(a[1][1], 1e-20);
    EXPECT_EQ(a[2][2], 1e-21) << "the factorisation stops at the first tiny pivot";
  }
  {
    Matrix a = OneBased({{1, 0}, {0, 1e-21}});
    std::vector<int> indx(3, 0);
    std::vector<double> vv(3, 0.0);
    double d = 0.0;
    EXPECT_FALSE(NR_Public::ludcmp(a, 2, indx, d, vv));
    EXPECT_EQ(a[2][2], 1e-20);
  }
  {
    Matrix a = OneBased({{1e-19, 0}, {0, 1e-19}});
    std::vector<int> indx(3, 0);
    std::vector<double> vv(3, 0.0);
    double d = 0.0;
    ASSERT_TRUE(NR_Public::ludcmp(a, 2, indx, d, vv));
    std::vector<double> b{0, 1e-19, -2e-19};
    NR_Public::lubksb(a, 2, indx, b);
    EXPECT_DOUBLE_EQ(b[1], 1.0);
    EXPECT_DOUBLE_EQ(b[2], -2.0);
  }
}

// ---------------------------------------------------------------- rotate

struct RotateCase {
  std::string name;
  double a;
  double b;
  double c;
  double s;
};

void PrintTo(const RotateCase& c, std::ostream* os) {
  *os << c.name;
}

class RotateSigns : public ::testing::TestWithParam<RotateCase> {};

// Applied to Q^T = I the rotation writes its own c and s into Q^T; applied to
// a column holding (a, -b) it must leave (sqrt(a^2+b^2), 0).
TEST_P(RotateSigns, FollowsTheSignConventionAndZeroesB) {
  const auto& p = GetParam();
  Matrix r = OneBased({{p.a, 5}, {-p.b, 7}});
  Matrix qt = OneBased({{1, 0}, {0, 1}});
  NR_Public::rotate(r, qt, 2, 1, p.a, p.b);
  EXPECT_DOUBLE_EQ(qt[1][1], p.c);
  EXPECT_DOUBLE_EQ(qt[1][2], -p.s);
  EXPECT_DOUBLE_EQ(qt[2][1], p.s);
  EXPECT_DOUBLE_EQ(qt[2][2], p.c);
  EXPECT_DOUBLE_EQ(r[1][1], std::hypot(p.a, p.b));
  EXPECT_NEAR(r[2][1], 0.0, 1e-15 * std::hypot(p.a, p.b));
  // 5c - 7s can cancel to 0.2, so allow the ulps of the terms, not of the result.
  EXPECT_NEAR(r[1][2], p.c * 5 - p.s * 7, 1e-14);
  EXPECT_NEAR(r[2][2], p.s * 5 + p.c * 7, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Equations, RotateSigns,
                         ::testing::Values(RotateCase{"AZeroBNegative", 0, -2, 0, -1},
                                           RotateCase{"AZeroBPositive", 0, 2, 0, 1},
                                           RotateCase{"BothZero", 0, 0, 0, 1},
                                           RotateCase{"ALargerPositive", 4, 3, 0.8, 0.6},
                                           RotateCase{"ALargerBNegative", 4, -3, 0.8, -0.6},
                                           RotateCase{"ALargerNegative", -4, 3, -0.8, 0.6},
                                           RotateCase{"BLargerPositive", 3, 4, 0.6, 0.8},
                                           RotateCase{"BLargerANegative", -3, 4, -0.6, 0.8},
                                           RotateCase{"BLargerNegative", 3, -4, 0.6, -0.8},
                                           RotateCase{"EqualMagnitudesUseTheBBranch", 2, 2,
                                                      0.70710678118654752, 0.70710678118654752}),
                         [](const auto& info) { return info.param.name; });

TEST(Rotate, TouchesOnlyRowsIAndIPlusOneFromColumnI) {
  Matrix r = OneBased({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  Matrix qt = OneBased({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const Matrix r0 = r;
  NR_Public::rotate(r, qt, 3, 2, 0, 1);  // c = 0, s = 1: row 2 <- -row 3, row 3 <- row 2
  EXPECT_EQ(r[1], r0[1]);
  EXPECT_EQ(r[2][1], 4) << "columns left of i are not rotated in r";
  EXPECT_EQ(r[3][1], 7);
  EXPECT_EQ(r[2][2], -8);
  EXPECT_EQ(r[2][3], -9);
  EXPECT_EQ(r[3][2], 5);
  EXPECT_EQ(r[3][3], 6);
  EXPECT_EQ(qt, OneBased({{1, 0, 0}, {0, 0, -1}, {0, 1, 0}})) << "all columns of qt rotate";
}

// ---------------------------------------------------------------- qrupdt

Matrix Multiply(const Matrix& x, const Matrix& y, int n) {
  Matrix z(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      for (int k = 1; k <= n; ++k) {
        z[i][j] += x[i][k] * y[k][j];
      }
    }
  }
  return z;
}

Matrix Transpose(const Matrix& x, int n) {
  Matrix t(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      t[i][j] = x[j][i];
    }
  }
  return t;
}

// A Householder reflector I - 2 w w^T / (w^T w): orthogonal and symmetric, so
// it serves as both Q and Q^T of a known factorisation.
Matrix Reflector(const std::vector<double>& w) {
  const int n = static_cast<int>(w.size());
  double ww = 0.0;
  for (double x : w) ww += x * x;
  Matrix q(n + 1, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      q[i][j] = (i == j ? 1.0 : 0.0) - 2.0 * w[i - 1] * w[j - 1] / ww;
    }
  }
  return q;
}

struct UpdateCase {
  std::string name;
  std::vector<double> u;  // 1-based, element 0 unused
  std::vector<double> v;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.name;
}

class QrUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(QrUpdate, FactorsTheRankOneUpdatedMatrix) {
  const auto& c = GetParam();
  const int n = 4;
  const Matrix q = Reflector({1, 2, -1, 3});
  const Matrix r0 = OneBased({{4, 1, -2, 3}, {0, 3, 1, -1}, {0, 0, 2, 5}, {0, 0, 0, -6}});
  // Expected: Q (R + u v^T) = A + (Q u) v^T with A = Q R, all formed here.
  Matrix expected = Multiply(q, r0, n);
  for (int i = 1; i <= n; ++i) {
    double qu = 0.0;
    for (int k = 1; k <= n; ++k) qu += q[i][k] * c.u[k];
    for (int j = 1; j <= n; ++j) expected[i][j] += qu * c.v[j];
  }

  Matrix r = r0;
  Matrix qt = Transpose(q, n);
  std::vector<double> u = c.u;
  NR_Public::qrupdt(r, qt, n, u, c.v);

  // Entries are of order 10; a few dozen roundings of 1e-16 each.
  const double tol = 1e-12;
  const Matrix product = Multiply(Transpose(qt, n), r, n);
  const Matrix qqt = Multiply(qt, Transpose(qt, n), n);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      EXPECT_NEAR(product[i][j], expected[i][j], tol) << c.name << " Q R at " << i << "," << j;
      EXPECT_NEAR(qqt[i][j], i == j ? 1.0 : 0.0, tol) << c.name << " Q stays orthogonal";
      if (i > j) {
        EXPECT_NEAR(r[i][j], 0.0, tol) << c.name << " R stays upper triangular";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Equations, QrUpdate,
    ::testing::Values(UpdateCase{"FullU", {0, 1, -2, 0.5, 3}, {0, 2, 1, -1, 0.5}},
                      // Trailing zeros: only rows 1..2 take part in the rotations.
                      UpdateCase{"TrailingZerosInU", {0, 1.5, -2, 0, 0}, {0, 1, 1, 1, 1}},
                      UpdateCase{"ZeroFirstElement", {0, 0, 3, 0, -1}, {0, -1, 2, 0, 4}},
                      UpdateCase{"OnlyFirstElement", {0, 2, 0, 0, 0}, {0, 1, -1, 2, -2}}),
    [](const auto& info) { return info.param.name; });

TEST(QrUpdate, ZeroUChangesNothing) {
  const Matrix r0 = OneBased({{4, 1, -2}, {0, 3, 1}, {0, 0, 2}});
  const Matrix q0 = Reflector({1, -2, 2});
  Matrix r = r0;
  Matrix qt = q0;
  std::vector<double> u{0, 0, 0, 0};
  NR_Public::qrupdt(r, qt, 3, u, {0, 5, 6, 7});
  EXPECT_EQ(r, r0);
  EXPECT_EQ(qt, q0);
}

// ---------------------------------------------------------------- nrerror

TEST(Nrerror, RaisesTheNumericalErrorCarryingTheText) {
  try {
    NR_Public::nrerror("Calculation aborted.");
    FAIL() << "nrerror returned";
  } catch (const NumericalError& e) {
    EXPECT_STREQ(e.what(), "Calculation aborted.");
  }
  // Engines that catch any standard exception see the same text.
  EXPECT_THROW(
      {
        try {
          NR_Public::nrerror("NEWT: MAXITS exceeded in newt");
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "NEWT: MAXITS exceeded in newt");
          throw;
        }
      },
      NumericalError);
}

}  // namespace
}  // namespace varkolin
