#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engines/kernels/LuSolver.h"

namespace varkolin {
namespace {

using Matrix = LuSolver::Matrix;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------- factorise

struct FactorCase {
  std::string name;
  int n;
  std::optional<Matrix> A;
  int expectedCode;
};

void PrintTo(const FactorCase& c, std::ostream* os) {
  *os << c.name;
}

class LuFactorizeCodes : public ::testing::TestWithParam<FactorCase> {};

TEST_P(LuFactorizeCodes, FailsWithTheFirstApplicableCodeAndEmptyOutputs) {
  const auto& c = GetParam();
  const std::optional<Matrix> original = c.A;
  Matrix lu{{7.0, 7.0}, {7.0}};
  std::vector<int> perm{3, 3, 3};
  int code = -1;

  const bool ok = LuSolver::LU_Factorize(c.n, c.A ? &*c.A : nullptr, lu, perm, code);

  EXPECT_FALSE(ok);
  EXPECT_EQ(code, c.expectedCode);
  EXPECT_TRUE(lu.empty()) << "a failure leaves a 0x0 factor matrix";
  EXPECT_TRUE(perm.empty());
  if (c.A) {
    // Compare bit patterns: NaN entries must still be there.
    ASSERT_EQ(c.A->size(), original->size());
    for (std::size_t i = 0; i < c.A->size(); ++i) {
      ASSERT_EQ((*c.A)[i].size(), (*original)[i].size());
      for (std::size_t j = 0; j < (*c.A)[i].size(); ++j) {
        const double a = (*c.A)[i][j];
        const double b = (*original)[i][j];
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << "A must not be modified";
      }
    }
  }
}

// Cases with two faults pin the order in which the checks run.
std::vector<FactorCase> FactorCases() {
  return {FactorCase{"SizeZero", 0, Matrix{{1.0}}, 5},
          FactorCase{"NegativeSizeBeforeMissingMatrix", -1, std::nullopt, 5},
          FactorCase{"MatrixMissing", 2, std::nullopt, 6},
          FactorCase{"TwoByThree", 2, Matrix{{1, 2, 3}, {4, 5, 6}}, 2},
          FactorCase{"RaggedRows", 2, Matrix{{1, 2}, {3}}, 2},
          FactorCase{"NotSquareBeforeNaN", 2, Matrix{{kNaN, 2, 3}, {4, 5, 6}}, 2},
          FactorCase{"SizeDiffers", 3, Matrix{{1, 2}, {3, 4}}, 8},
          FactorCase{"SizeDiffersBeforeNaN", 3, Matrix{{kNaN, 2}, {3, 4}}, 8},
          FactorCase{"NaNEntry", 2, Matrix{{1, kNaN}, {1, 1}}, 4},
          FactorCase{"InfiniteEntry", 2, Matrix{{-kInf, 0}, {0, 1}}, 4},
          FactorCase{"NaNBeforeZeroMatrix", 2, Matrix{{0, 0}, {0, kNaN}}, 4},
          FactorCase{"ZeroMatrix", 2, Matrix{{0, 0}, {0, 0}}, 1},
          FactorCase{"DependentRows", 2, Matrix{{1, 2}, {2, 4}}, 1},
          FactorCase{"ZeroColumn", 3, Matrix{{1, 0, 2}, {3, 0, 4}, {5, 0, 6}}, 1},
          // The relative threshold is 1e-15 of the largest entry, inclusive.
          FactorCase{"PivotOneEMinus16OfLargest", 2, Matrix{{1, 0}, {0, 1e-16}}, 1},
          FactorCase{"PivotExactlyAtThreshold", 2, Matrix{{1, 0}, {0, 1e-15}}, 1},
          // 1e-15 of these is zero, so only the absolute floor 1e-300 can catch them.
          FactorCase{"SubnormalEntries", 2, Matrix{{1e-310, 0}, {0, 1e-310}}, 1},
          // 1e308 - 1e308*(-1) overflows in the elimination of the second row.
          FactorCase{"EliminationOverflows", 2, Matrix{{1e308, 1e308}, {1e308, -1e308}}, 10}};
}

INSTANTIATE_TEST_SUITE_P(Equations, LuFactorizeCodes, ::testing::ValuesIn(FactorCases()),
                         [](const auto& info) { return info.param.name; });

// The factors in one block answer every matrix as the factors in rows do.
TEST(LuFactorsInOneBlock, FailWithTheSameCodesAndStayEmpty) {
  for (const FactorCase& c : FactorCases()) {
    if (!c.A || c.n <= 0 || static_cast<std::size_t>(c.n) != c.A->size()) continue;
    LuSolver::Factors factors;
    factors.n = 9;
    EXPECT_EQ(LuSolver::Factor(*c.A, factors), c.expectedCode) << c.name;
    EXPECT_EQ(factors.n, 0) << c.name;
    EXPECT_FALSE(factors.lu) << c.name;
    EXPECT_TRUE(factors.permutation.empty()) << c.name;
  }
}

TEST(LuFactorize, PivotJustAboveTheThresholdIsAccepted) {
  const Matrix a{{1, 0}, {0, 1e-14}};
  Matrix lu;
  std::vector<int> perm;
  int code = -1;
  EXPECT_TRUE(LuSolver::LU_Factorize(2, &a, lu, perm, code));
  EXPECT_EQ(code, 0);
}

struct PivotCase {
  std::string name;
  Matrix A;
  std::vector<int> expectedPermutation;
};

void PrintTo(const PivotCase& c, std::ostream* os) {
  *os << c.name;
}

class LuPartialPivoting : public ::testing::TestWithParam<PivotCase> {};

// The factors must reproduce the permuted A: row i of L*U is row perm[i] of A.
TEST_P(LuPartialPivoting, ChoosesTheLargestPivotAndFactorsThePermutedMatrix) {
  const auto& c = GetParam();
  const int n = static_cast<int>(c.A.size());
  const Matrix original = c.A;
  Matrix lu;
  std::vector<int> perm;
  int code = -1;
  ASSERT_TRUE(LuSolver::LU_Factorize(n, &c.A, lu, perm, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(perm, c.expectedPermutation);
  EXPECT_EQ(c.A, original);

  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k <= std::min(i, j); ++k) {
        const double l = (k == i) ? 1.0 : lu[i][k];
        sum += l * lu[k][j];
      }
      // Entries are small integers; a few roundings of size 1e-16 each.
      EXPECT_NEAR(sum, original[perm[i]][j], 1e-13) << c.name << " at " << i << "," << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Equations, LuPartialPivoting,
    ::testing::Values(PivotCase{"SwapsZeroLeadingPivot", Matrix{{0, 1}, {1, 0}}, {1, 0}},
                      PivotCase{"TakesLargerRow", Matrix{{1, 5}, {3, 1}}, {1, 0}},
                      PivotCase{"FirstRowWinsATie", Matrix{{2, 1}, {-2, 1}}, {0, 1}},
                      PivotCase{"SwapsInSecondColumn",
                                Matrix{{4, 1, 2}, {2, 0.5, 7}, {1, 3, 1}},
                                // column 1 after elimination: 0, 2.75 -> rows 1,2 swap
                                {0, 2, 1}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- solve

struct SolveCase {
  std::string name;
  int n;
  std::optional<Matrix> LU;
  std::optional<std::vector<int>> perm;
  std::optional<std::vector<double>> b;
  int expectedCode;
};

void PrintTo(const SolveCase& c, std::ostream* os) {
  *os << c.name;
}

class LuSolveCodes : public ::testing::TestWithParam<SolveCase> {};

TEST_P(LuSolveCodes, FailsWithTheFirstApplicableCodeAndEmptySolution) {
  const auto& c = GetParam();
  std::vector<double> x{9.0, 9.0, 9.0};
  int code = -1;
  const bool ok = LuSolver::LU_Solve_Factored_System(
      c.n, c.LU ? &*c.LU : nullptr, c.perm ? &*c.perm : nullptr, c.b ? &*c.b : nullptr, x, code);
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, c.expectedCode);
  EXPECT_TRUE(x.empty());
}

const Matrix kGoodLu{{2, 1}, {0.5, 3}};
const std::vector<int> kIdentityPerm{0, 1};
const std::vector<double> kGoodB{1, 1};

INSTANTIATE_TEST_SUITE_P(
    Equations, LuSolveCodes,
    ::testing::Values(
        SolveCase{"SizeZero", 0, kGoodLu, kIdentityPerm, kGoodB, 5},
        SolveCase{"SizeZeroBeforeMissingInputs", 0, std::nullopt, std::nullopt, std::nullopt, 5},
        SolveCase{"FactorsMissingBeforePermutation", 2, std::nullopt, std::nullopt, kGoodB, 11},
        SolveCase{"PermutationMissingBeforeRhs", 2, kGoodLu, std::nullopt, std::nullopt, 12},
        SolveCase{"RhsMissing", 2, kGoodLu, kIdentityPerm, std::nullopt, 7},
        SolveCase{"FactorsNotSquare", 2, Matrix{{2, 1, 0}, {0.5, 3, 0}}, kIdentityPerm, kGoodB, 13},
        SolveCase{"FactorsOfOtherSizeBeforePermutationLength", 2,
                  Matrix{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, std::vector<int>{0, 1, 2}, kGoodB, 13},
        SolveCase{"PermutationLengthBeforeRhsLength", 2, kGoodLu, std::vector<int>{0, 1, 2},
                  std::vector<double>{1, 1, 1}, 14},
        SolveCase{"RhsOneTooLongBeforePermutationRange", 2, kGoodLu, std::vector<int>{0, 2},
                  std::vector<double>{1, 1, 1}, 3},
        SolveCase{"PermutationEntryEqualToN", 2, kGoodLu, std::vector<int>{2, 0}, kGoodB, 15},
        SolveCase{"NegativePermutationEntry", 2, kGoodLu, std::vector<int>{0, -1}, kGoodB, 15},
        // Entry by entry: the first j with either fault decides.
        SolveCase{"RhsNaNAtFirstEntryBeforeBadPermutationAtSecond", 2, kGoodLu,
                  std::vector<int>{0, 2}, std::vector<double>{kNaN, 1}, 9},
        SolveCase{"BadPermutationAtFirstEntryBeforeRhsNaNAtSecond", 2, kGoodLu,
                  std::vector<int>{2, 0}, std::vector<double>{1, kNaN}, 15},
        SolveCase{"RhsInfinite", 2, kGoodLu, kIdentityPerm, std::vector<double>{1, kInf}, 9},
        SolveCase{"RhsCheckedBeforeFactorsFiniteness", 2, Matrix{{kNaN, 1}, {0.5, 3}},
                  kIdentityPerm, std::vector<double>{kNaN, 1}, 9},
        SolveCase{"FactorsNaN", 2, Matrix{{2, 1}, {kNaN, 3}}, kIdentityPerm, kGoodB, 4},
        SolveCase{"FactorsAllZero", 2, Matrix{{0, 0}, {0, 0}}, kIdentityPerm, kGoodB, 1},
        SolveCase{"ZeroPivot", 2, Matrix{{1, 0}, {0, 0}}, kIdentityPerm, kGoodB, 1},
        SolveCase{"PivotBelowThresholdOfFactors", 2, Matrix{{1, 0}, {0, 1e-16}}, kIdentityPerm,
                  kGoodB, 1},
        // y[1] = 0 - 1e308 * 10 overflows in the forward sweep.
        SolveCase{"ForwardSweepOverflows", 2, Matrix{{1e308, 0}, {1e308, 1e308}}, kIdentityPerm,
                  std::vector<double>{10, 0}, 10},
        // x[1] = 1e8, then x[0] = (0 + 1e308 * 1e8) / 1e300 overflows.
        SolveCase{"BackSweepOverflows", 2, Matrix{{1e300, -1e308}, {0, 1e300}}, kIdentityPerm,
                  std::vector<double>{0, 1e308}, 10}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- known answers

std::vector<double> FactorAndSolve(const Matrix& a, const std::vector<double>& b) {
  const int n = static_cast<int>(a.size());
  Matrix lu;
  std::vector<int> perm;
  int code = -1;
  EXPECT_TRUE(LuSolver::LU_Factorize(n, &a, lu, perm, code));
  EXPECT_EQ(code, 0);
  const Matrix luCopy = lu;
  const std::vector<int> permCopy = perm;
  const std::vector<double> bCopy = b;
  std::vector<double> x{42.0};
  EXPECT_TRUE(LuSolver::LU_Solve_Factored_System(n, &lu, &perm, &b, x, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lu, luCopy) << "the solve must not modify its inputs";
  EXPECT_EQ(perm, permCopy);
  EXPECT_EQ(b, bCopy);
  return x;
}

TEST(LuSolve, AnswersSystemsWithKnownSolutions) {
  struct Case {
    const char* name;
    Matrix A;
    std::vector<double> b;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"row swap needed", {{0, 1}, {1, 0}}, {2, 3}, {3, 2}},
      // a + 2c = 50, b = -2 + c, a + 23c = 12 + b  ->  a = 54, b = -4, c = -2
      {"three unknowns", {{1, 0, 2}, {0, 1, -1}, {1, -1, 23}}, {50, -2, 12}, {54, -4, -2}},
      // x = (1, 2, 3); the leading zero forces a swap
      {"zero leading pivot", {{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}, {7, 6, 4}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    const auto x = FactorAndSolve(c.A, c.b);
    ASSERT_EQ(x.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Integer answers of well-conditioned systems: a few ulps.
      EXPECT_NEAR(x[i], c.expected[i], 1e-12) << c.name << " x[" << i << "]";
    }
  }
}

// The inverse of the Hilbert matrix has integer entries in closed form; its
// columns are the solutions for the unit vectors.
TEST(LuSolve, InvertsHilbertMatricesColumnByColumn) {
  const Matrix inv3{{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}};
  const Matrix inv4{{16, -120, 240, -140},
                    {-120, 1200, -2700, 1680},
                    {240, -2700, 6480, -4200},
                    {-140, 1680, -4200, 2800}};
  for (const Matrix* expected : {&inv3, &inv4}) {
    const int n = static_cast<int>(expected->size());
    Matrix h(n, std::vector<double>(n));
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        h[i][j] = 1.0 / (i + j + 1);
      }
    }
    for (int col = 0; col < n; ++col) {
      std::vector<double> e(n, 0.0);
      e[col] = 1.0;
      const auto x = FactorAndSolve(h, e);
      ASSERT_EQ(x.size(), static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        // Condition numbers 5e2 (n=3) and 1.6e4 (n=4) times the rounding of
        // the entries 1/(i+j+1): relative errors stay well below 1e-10.
        EXPECT_NEAR(x[i], (*expected)[i][col], 1e-10 * std::fabs((*expected)[i][col]))
            << "n=" << n << " entry " << i << "," << col;
      }
    }
  }
}

}  // namespace
}  // namespace varkolin

namespace varkolin {
namespace {

// A large factorisation asks whether to stop between its panels: the
// answer it gets decides, and a caller that never stops it gets the very
// factors of a run that was not asked at all.
TEST(LuFactorizeCancellation, IsAskedBetweenPanelsAndStopsWithItsCode) {
  constexpr int n = 300;
  LuSolver::Matrix a(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      a[i][j] = std::sin(1.0 + i * 0.37 + j * 0.91) + (i == j ? 2.0 : 0.0);
  }
  LuSolver::Matrix plain, asked;
  std::vector<int> plainPerm, askedPerm;
  int code = -1;
  ASSERT_TRUE(LuSolver::LU_Factorize(n, &a, plain, plainPerm, code));
  int questions = 0;
  ASSERT_TRUE(LuSolver::LU_Factorize(n, &a, asked, askedPerm, code, [&questions] {
    ++questions;
    return false;
  }));
  EXPECT_EQ(asked, plain);
  EXPECT_EQ(askedPerm, plainPerm);
  // Once before the work and once per panel of columns: many times, but
  // nowhere near once per column.
  EXPECT_GT(questions, 3);
  EXPECT_LT(questions, n / 4);

  for (const int stopAt : {1, 3}) {
    int asks = 0;
    LuSolver::Matrix lu{{1.0}};
    std::vector<int> perm{0};
    EXPECT_FALSE(LuSolver::LU_Factorize(n, &a, lu, perm, code, [&] { return ++asks == stopAt; }));
    EXPECT_EQ(code, LuSolver::kCancelled) << stopAt;
    EXPECT_EQ(asks, stopAt);
    EXPECT_TRUE(lu.empty());
    EXPECT_TRUE(perm.empty());
  }
}

}  // namespace
}  // namespace varkolin

namespace varkolin {
namespace {

LuSolver::Matrix WavyMatrix(int n, double diagonal) {
  LuSolver::Matrix a(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      a[i][j] = std::sin(1.0 + i * 0.37 + j * 0.91) + (i == j ? diagonal : 0.0);
  }
  return a;
}

bool SameBits(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The same elimination in the same order: the factors in one block are the
// rows' factors bit for bit, and so are the solutions, on the small, the
// unblocked and the blocked sizes alike.
TEST(LuFactorsInOneBlock, HoldTheRowsFactorsAndSolutionsBitForBit) {
  for (const int n : {1, 5, 17, 64, 65, 300}) {
    const LuSolver::Matrix a = WavyMatrix(n, 0.5);
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) b[i] = std::cos(0.3 * i) * 7.0;
    LuSolver::Matrix rows;
    std::vector<int> perm;
    std::vector<double> x;
    int code = -1;
    ASSERT_TRUE(LuSolver::LU_Factorize(n, &a, rows, perm, code)) << n;
    ASSERT_TRUE(LuSolver::LU_Solve_Factored_System(n, &rows, &perm, &b, x, code)) << n;

    LuSolver::Factors factors;
    ASSERT_EQ(LuSolver::Factor(a, factors), LuSolver::kSuccess) << n;
    ASSERT_EQ(factors.n, n);
    EXPECT_EQ(factors.permutation, perm) << n;
    bool same = true;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) same = same && SameBits(factors.lu[i * n + j], rows[i][j]);
    }
    EXPECT_TRUE(same) << n;
    std::vector<double> y;
    ASSERT_EQ(LuSolver::Solve(factors, b, y), LuSolver::kSuccess) << n;
    EXPECT_EQ(y, x) << n;
  }
}

// An overflow deep in a blocked elimination, and a pivot that fails there,
// get the codes of the per-update test.
TEST(LuFactorsInOneBlock, OverflowAndSingularityInALargeMatrixKeepTheirCodes) {
  constexpr int n = 200;
  // Wilkinson's matrix, where partial pivoting doubles the last column at
  // every step: scaled to 1e300 it overflows some thirty steps in.
  LuSolver::Matrix overflowing(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) overflowing[i][j] = -1e300;
    overflowing[i][i] = 1e300;
    overflowing[i][n - 1] = 1e300;
  }
  LuSolver::Matrix dependent = WavyMatrix(n, 3.0);
  dependent[120] = dependent[40];
  for (const auto& [name, a] :
       {std::pair{"overflow", &overflowing}, std::pair{"dependent", &dependent}}) {
    LuSolver::Matrix rows;
    std::vector<int> perm;
    int expected = -1;
    EXPECT_FALSE(LuSolver::LU_Factorize(n, a, rows, perm, expected)) << name;
    EXPECT_EQ(expected,
              std::string(name) == "overflow" ? LuSolver::kOverflow : LuSolver::kSingular);
    LuSolver::Factors factors;
    EXPECT_EQ(LuSolver::Factor(*a, factors), expected) << name;
    EXPECT_FALSE(factors.lu) << name;
  }
}

// In a large system each panel's update of the rows below is most of the
// work: it asks as well, and asking changes no bit of the factors.
TEST(LuFactorsInOneBlock, AStopIsAskedForWhileAPanelUpdatesTheRowsBelow) {
  constexpr int n = 1200;
  const LuSolver::Matrix a = WavyMatrix(n, 2.0);
  LuSolver::Factors plain;
  ASSERT_EQ(LuSolver::Factor(a, plain), LuSolver::kSuccess);
  int questions = 0;
  LuSolver::Factors asked;
  ASSERT_EQ(LuSolver::Factor(a, asked,
                             [&questions] {
                               ++questions;
                               return false;
                             }),
            LuSolver::kSuccess);
  EXPECT_EQ(asked.permutation, plain.permutation);
  EXPECT_TRUE(std::equal(asked.lu.get(), asked.lu.get() + n * n, plain.lu.get()));
  // More than once per 64 rows copied and once per 32-column panel, far
  // fewer than once per row or column.
  EXPECT_GT(questions, 1 + n / 64 + n / 32);
  EXPECT_LT(questions, n);
  // A stop among the last questions still ends the work as stopped.
  int asks = 0;
  LuSolver::Factors stopped;
  EXPECT_EQ(LuSolver::Factor(a, stopped, [&] { return ++asks == questions - 2; }),
            LuSolver::kCancelled);
  EXPECT_FALSE(stopped.lu);
}

// The copy of a large matrix asks as well, not only the panels.
TEST(LuFactorsInOneBlock, AStopIsSeenWhileTheMatrixIsCopied) {
  constexpr int n = 300;
  const LuSolver::Matrix a = WavyMatrix(n, 2.0);
  for (const int stopAt : {1, 2, 3, 5}) {
    int asks = 0;
    LuSolver::Factors factors;
    EXPECT_EQ(LuSolver::Factor(a, factors, [&] { return ++asks == stopAt; }), LuSolver::kCancelled)
        << stopAt;
    EXPECT_EQ(asks, stopAt);
    EXPECT_FALSE(factors.lu);
  }
}

}  // namespace
}  // namespace varkolin
